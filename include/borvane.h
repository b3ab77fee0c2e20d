/*
 * borvane.h - the exported interface of the Borvane download kernel (libborvane.so).
 *
 * Conventions that hold for every function below:
 *  - Results are Status codes (enum borvane_status below): 0 is success, a negative
 *    value names the failure. Functions return them as int. Two verification
 *    operations return positive values that are not Status codes; they say so.
 *  - Character pointers are the caller's; the kernel reads or copies them during the
 *    call and keeps no pointer after it returns, except dl_ConvertImg, which records the
 *    path as the image's source until the next conversion or dl_Exit.
 *  - A port name is a 16-byte field holding a NUL-terminated name of at most 15
 *    characters: "COM1".."COM9" and "\\.\COMn" name /dev/ttyS(n-1); anything else is a
 *    device path. Where a function says "16 bytes are copied", the field must be 16
 *    bytes long.
 *  - The kernel owns every buffer it allocates; dl_Exit frees them. Nothing the caller
 *    allocated is freed by the kernel, and nothing the kernel allocated is freed by
 *    the caller.
 *  - After a failing step, the exported chains (MultiFile_*, flexDM, Download*,
 *    DumpTargetData, ...) release the kernel (dl_Exit) before they return the code,
 *    unless the function says otherwise; a caller that sees a failure starts again
 *    from initialisation.
 *  - The kernel keeps one process-wide state. Run one operation at a time, from one
 *    thread. Only dl_GetDlProgress, ReportProgress and dl_RequestStop may be called
 *    from another thread while an operation runs.
 *  - Files named without a path are found in the start directory: the process's
 *    current directory when the library was loaded.
 */
#ifndef BORVANE_H
#define BORVANE_H

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows the DLL's module-definition file, made from kernel/exports.list, names the
 * exports; elsewhere the library hides everything but these. */
#if defined(BORVANE_BUILDING_LIBRARY) && !defined(_WIN32)
#define BORVANE_API __attribute__((visibility("default")))
#else
#define BORVANE_API
#endif

/* ------------------------------------------------------------------------------------
 * Status codes and progress values
 * ------------------------------------------------------------------------------------ */

/* Every Status code the kernel returns. Functions return them as int; a front end turns
 * one into the operator's text by its own table, where a code without a row reads
 * "Unknow status". */
enum borvane_status {
    BORVANE_OK = 0,
    /* Boot ROM handshake: a response that is wrong or missing. */
    BORVANE_BAD_FIRST_RESPONSE = -300,
    BORVANE_FIRST_RESPONSE_TIMEOUT = -301, /* never returned */
    BORVANE_BAD_SECOND_RESPONSE = -302,
    BORVANE_SECOND_RESPONSE_TIMEOUT = -303, /* never returned */
    BORVANE_BAD_THIRD_RESPONSE = -304,
    BORVANE_THIRD_RESPONSE_TIMEOUT = -305, /* never returned */
    /* Configuration and files. */
    BORVANE_MISSING_CONFIG = -310,        /* "config.ini" missing */
    BORVANE_BAD_FLASH_DEVICE_FILE = -311, /* flash device INI file missing or unusable */
    BORVANE_MISSING_LOADER = -312,        /* loader file missing */
    BORVANE_ALLOC_FLASH_FAILED = -315,    /* image buffers cannot be allocated */
    BORVANE_ALLOC_LOADER_FAILED = -316,
    BORVANE_CONVERT_LOADER_FAILED = -317, /* loader file unreadable or too large */
    BORVANE_CONVERT_IMAGE_FAILED = -318,  /* firmware file unreadable or places nothing */
    /* Serial port. */
    BORVANE_OPEN_PORT_FAILED = -320,
    BORVANE_GET_PORT_STATE_FAILED = -321,
    BORVANE_SET_PORT_STATE_FAILED = -322, /* line settings or rate refused */
    BORVANE_SET_TIMEOUTS_FAILED = -323,
    BORVANE_SET_RTS_DTR_FAILED = -324,
    /* Programming and erasing. */
    BORVANE_SECTOR_RESPONSE_TIMEOUT = -325,
    BORVANE_SECTOR_RESPONSE_WRONG = -326,
    BORVANE_SMALL_BLOCK_TIMEOUT = -327,
    BORVANE_SMALL_BLOCK_WRONG = -328,
    BORVANE_JTAG_START_FAILED = -330,
    BORVANE_BAUD_NOT_CONFIRMED = -331,
    /* Stamp records: never returned (a failing stamp read is BORVANE_READ_FAILED). */
    BORVANE_HW_VERSION_READ_FAILED = -335,
    BORVANE_SW_VERSION_READ_FAILED = -336,
    BORVANE_TIME_STAMP_READ_FAILED = -337,
    BORVANE_HW_VERSION_WRONG = -338,
    BORVANE_SW_VERSION_WRONG = -339,
    BORVANE_TIME_STAMP_WRONG = -340,
    BORVANE_READ_FAILED = -345, /* a read or query got a short reply */
    /* A run stopped on request. */
    BORVANE_STOPPED = -350, /* never returned by the kernel's operations (a stopped step
                               returns the failure code of the wait it ended, see
                               dl_RequestStop): the code a front end records for a run
                               that a stop request ended, in place of that failure */
    /* Backup files. */
    BORVANE_BACKUP_OPEN_FAILED = -355, /* cannot be opened/created, or wrong length */
    BORVANE_BACKUP_WRITE_FAILED = -356
};

/* Progress values (ReportProgress, dl_GetDlProgress). Below 0 a single state; from 0 up
 * a band base plus the count of blocks or reads done in the phase. */
enum borvane_progress {
    BORVANE_PROGRESS_IDLE = -10,
    BORVANE_PROGRESS_CONVERTING = -6,
    BORVANE_PROGRESS_CONVERTED = -5,
    BORVANE_PROGRESS_BOOT_STEP_3 = -3, /* third boot response received */
    BORVANE_PROGRESS_BOOT_STEP_2 = -2,
    BORVANE_PROGRESS_BOOT_STEP_1 = -1,
    BORVANE_PROGRESS_PROGRAMMING = 0,      /* + blocks programmed */
    BORVANE_PROGRESS_ERASING = 4096,       /* + blocks erased */
    BORVANE_PROGRESS_VERIFYING = 8192,     /* + 128 KiB pieces compared */
    BORVANE_PROGRESS_READING_BACK = 12288, /* + reads done */
    BORVANE_PROGRESS_BAND = 4096           /* width of each counting band */
};

/* ------------------------------------------------------------------------------------
 * Host hooks and stop request (additions for front ends)
 * ------------------------------------------------------------------------------------ */

/* Shows a failure to the person. Must block the calling thread until the person has
 * dismissed the message. text and caption are valid only during the call. */
typedef void (*borvane_message_fn)(const char* text, const char* caption, void* user);

/* Receives the kernel's log output as it is produced: whole lines ending in "\r\n",
 * and progress fragments such as "*" without a line break. Valid during the call. */
typedef void (*borvane_log_fn)(const char* text, void* user);

/* Installs the host hooks. A null message handler restores the default, which writes
 * "caption: text" to standard error and goes on; a null log sink restores the default,
 * standard output. user is passed back unchanged to both hooks. Call it while no
 * operation runs. */
BORVANE_API void dl_SetHostHooks(borvane_message_fn on_message, borvane_log_fn on_log, void* user);

/* Requests a stop: every wait inside the kernel (port reads and writes, the boot ROM
 * wait, sleeps) ends promptly as a failure, so the operation under way returns soon
 * with the failure code of the step it ended. The failures the stop causes are not
 * reported as faults: while the request is in force the kernel logs the one line
 * "-- stopped on request\r\n" in place of the first failure line or message, drops the
 * rest, and shows no message. Safe from any thread. The request stays in force until
 * dl_ClearStop. */
BORVANE_API void dl_RequestStop(void);

/* Withdraws a stop request; the next request logs its own line. A front end calls it
 * before it starts a new run. */
BORVANE_API void dl_ClearStop(void);

/* 1 while a stop is requested, else 0. */
BORVANE_API int dl_StopRequested(void);

/* The reason of the kernel's last failure, for a front end's error line, hint and
 * report: the detail of the failing step in one line, naming what it knows - the file,
 * the line, the INI section and key, the library - without the log's "-- " and line
 * ends. Examples: "/st/App.mot line 7024: record length disagrees with its count",
 * "/st/App.mot line 7: checksum 0x00, the record adds up to 0x5A", "/st/flashdev/q.ini
 * [FLASH_DEVICE_0]: PhyLen 0x100000000 does not fit in 32 bits", "/st/config.ini is larger
 * than 16777216 bytes: not an INI file", "/st/gone.ini not found!", "Error loading
 * libvexolin.so: /st/libvexolin.so: cannot open shared object file: No such file or
 * directory". It is set by the first report of each failure (a message the kernel shows,
 * or a failure's log line), with the step's own detail where it has more than its
 * message; the chains' "-- error code in STEP" lines do not change it; "stopped on
 * request" while a stop is requested. It survives dl_Exit (which every failing chain
 * runs), so read it after the failing call returns. dl_Init and dl_InitExtended empty it
 * when they start, so after a successful initialisation and until the next failure it
 * is empty. The Status code stays the result; the reason only says more.
 * Copies the reason, NUL-terminated and cut to size - 1 characters, into dst (the
 * caller's, size bytes). Returns the reason's whole length (larger than size - 1 when it
 * was cut; 0 when there is none), or -1 for a null dst or a size below 1. Safe to call
 * from another thread, but only a finished operation's reason is complete. */
BORVANE_API int dl_GetLastReason(char* dst, int size);

/* ------------------------------------------------------------------------------------
 * Configuration and images
 * ------------------------------------------------------------------------------------ */

/* Reads "config.ini" and the flash device INI file named by [FLASH_DEVICE_INI_FILE]
 * FlDeviniFile, builds the block maps and allocates one image buffer per device.
 * Returns 0, -310 (config.ini missing), -311 (flash device INI file missing), -312
 * (loader file missing) or -315 (an image buffer cannot be allocated).
 * The flash device INI file is also refused with -311 when a device of non-zero PhyLen
 * cannot be written: BootDevice missing or not 0, 1 or 2, no blocks, blocks of size 0,
 * or PhyStartAddr + PhyLen beyond 2^32; a log line names the section and the key. A
 * device of PhyLen 0 holds nothing and needs no layout. The image buffers of all
 * devices together may take at most 1 GiB (kMaxImageBufferBytes); a larger total is
 * refused with -315 and a log line, before anything is allocated.
 * The flash device INI file is refused with -311 as well when it describes no flash: no
 * section whose name begins with FLASH_DEVICE (a file that is no flash device INI file),
 * a present [FLASH_DEVICE_n] section without PhyLen, or a PhyStartAddr, PhyLen,
 * MainBlkSize or ParaBlkSize whose digits do not fit in 32 bits ("0x100000000"). Every
 * section name is read, however many sections there are. INI files are read up to 16 MiB;
 * a longer "config.ini" is refused with -310, a longer flash device INI file with -311,
 * each with the message "PATH is larger than 16777216 bytes: not an INI file". Each
 * refusal's cause, with the file and the key, is the last failure reason
 * (dl_GetLastReason); a successful initialisation empties it. */
BORVANE_API int dl_Init(void);

/* As dl_Init, but the flash device INI file is named by the key "FlDevIni" + digit
 * (index 0..9) of section [FLASH_DEVICE_EXTENDED_INI_FILE]. Same results and refusals. */
BORVANE_API int dl_InitExtended(int flash_device_index);

/* Releases the kernel: frees the image and loader buffers, closes the port, releases
 * the emulator library, clears the kernel state. Callable at any time, any number of
 * times. Always 0. */
BORVANE_API int dl_Exit(void);

/* Converts an S-record file into the devices' image buffers and builds the block plan.
 * 0, or -318 when the file cannot be opened or lies outside the flash devices. Also -318,
 * with a log line saying why, for a file that would program nothing: no S3 data records
 * (S1 and S2 records are counted and ignored), no S7 end record (a file cut short), or
 * no data before the S7 record; and for a path that names a FIFO, a device or a folder,
 * refused before it is opened. A record of any type whose checksum disagrees with its
 * bytes refuses the file with -318 and the log line "-- FILE line N: checksum 0xAA, the
 * record adds up to 0xBB" (0xBB is the checksum the record's bytes call for), unless
 * dl_SetAcceptBadChecksums(1) is in force. A refused file leaves nothing marked. The
 * path is recorded (not copied) as the image's source. */
BORVANE_API int dl_ConvertImg(const char* path);

/* Converts "r_INTEL.mot" of the start directory into the loader image.
 * 0, -316 (no memory) or -317 (the file cannot be read or does not fit 8192 bytes, is
 * not a regular file, or would send nothing: no S3 data, no S7 record, or no data
 * before the S7 record). A record whose checksum disagrees with its bytes gives -317 as
 * well, with the log line "-- FILE line N: checksum 0xAA, the record adds up to 0xBB",
 * unless dl_SetAcceptBadChecksums(1) is in force. */
BORVANE_API int dl_ConvertLd(void);

/* Whether dl_ConvertImg and dl_ConvertLd accept records whose checksum is wrong, for
 * files from generators that write no checksums: accept non-zero accepts them, 0 (the
 * setting when the library is loaded) refuses such files. While accepting, a conversion
 * that meets wrong checksums still succeeds and logs the note "-- FILE: N records with
 * wrong checksums accepted (first: line N: checksum 0xAA, the record adds up to
 * 0xBB)". A caller's setting: dl_Exit leaves it as it is. Call it while no operation
 * runs. */
BORVANE_API void dl_SetAcceptBadChecksums(int accept);

/* Checks an S-record file (an image or a loader) without converting it, for a front
 * end's pre-flight before any link is opened: path is the caller's NUL-terminated path,
 * read during the call only. Needs no initialisation and changes nothing in the kernel:
 * no state, no log output, not the last failure reason, not the dl_SetAcceptBadChecksums
 * setting (accept_bad_checksums non-zero accepts wrong checksums for this check alone).
 * Returns 0, or -318 when the conversions would refuse the file whatever the flash
 * layout: a broken record, a wrong checksum, no S3 data, no S7 record, no data before
 * the S7 record, a path that is not a regular file or cannot be opened. (For the loader
 * the conversion's own code is -317; this check says -318 for any file.) Whether the
 * records fit the flash devices is for the conversion to say.
 * reason (the caller's, reason_size bytes; may be null when reason_size is 0) receives a
 * NUL-terminated text, cut to fit: on -318 why, without the file's name, e.g. "line 7:
 * checksum 0x00, the record adds up to 0x5A", "line 7024: record length disagrees with
 * its count", "no S7 end record: the file is incomplete", "cannot open: No such file or
 * directory"; on 0 an empty text, or when wrong checksums were accepted the note "2
 * records with wrong checksums accepted (first: line 7: ...)". */
BORVANE_API int dl_CheckMotFile(const char* path, int accept_bad_checksums, char* reason,
                                int reason_size);

/* Sum of the devices' image lengths of the current image. */
BORVANE_API int dl_GetConvertImgLen(void);

/* Number of blocks marked for programming over the devices the image touches. */
BORVANE_API int dl_GetConvertImgBlock(void);

/* ------------------------------------------------------------------------------------
 * Read-only views of the converted image (additions for front ends)
 * ------------------------------------------------------------------------------------ */

typedef struct BorvaneDeviceInfo {
    unsigned int phy_start;   /* handset address of the device's first byte */
    unsigned int phy_len;     /* device size in bytes */
    unsigned int block_count; /* blocks in the device's map */
    unsigned int range_start; /* lowest address of the current image, 0xFFFFFFFF if none */
    unsigned int range_len;   /* length of the current image in this device */
    int boot_device;          /* block layout: 0, 1, 2, or another value (no map) */
} BorvaneDeviceInfo;

/* Number of flash devices in use (0..4). */
BORVANE_API int dl_GetDeviceCount(void);

/* Fills *out for device 0..count-1. 0, or -1 for a bad index or a null out. */
BORVANE_API int dl_GetDeviceInfo(int device, BorvaneDeviceInfo* out);

/* Block k of a device: its start address, size and mark (0, 'x' or 's').
 * 0, or -1 for a bad index or null pointers. */
BORVANE_API int dl_GetBlockInfo(int device, int block, unsigned int* start, unsigned int* size,
                                int* mark);

/* Copies len bytes of a device's image buffer from offset into dst.
 * 0, or -1 when the device has no buffer or the span leaves it. */
BORVANE_API int dl_ReadImageBytes(int device, unsigned int offset, void* dst, unsigned int len);

/* Sets *view to the kernel's own bytes of a device's image buffer from offset, len bytes,
 * without copying them: for a front end that writes the image out. The bytes are the
 * kernel's, to be read only, and valid until the next initialisation, conversion or
 * dl_Exit. 0, or -1 (and *view null) for the spans dl_ReadImageBytes refuses or a null
 * view. */
BORVANE_API int dl_ViewImageBytes(int device, unsigned int offset, unsigned int len,
                                  const void** view);

/* The handset's stamp record index (0 hardware id, 1 software id, 2 time stamp, 3 seed)
 * as last read by dl_CheckTargetVerStamp: copies 32 bytes into dst. 0, or -1 for a bad
 * index, a null dst, or when that record has not been read since the loader was started
 * (a read that failed before it leaves it unread). dl_Exit forgets the records. */
BORVANE_API int dl_GetStampRecord(int index, unsigned char* dst);

/* The loader's version text as received by the last loader start, over the boot ROM or
 * JTAG (at most 12 characters, ending at a NUL byte if the loader sent one),
 * NUL-terminated into dst of size bytes. Its length, or -1 for a null dst or a size
 * below 13. An empty text when no loader has been started or it sent none. The text
 * survives dl_Exit, so a front end can read it after a run; the next start replaces it. */
BORVANE_API int dl_GetLoaderVersion(char* dst, int size);

/* What the verification walks of the current image look at, so that a front end can
 * say where a reported difference lies (read them before the check: a failing check
 * releases the kernel). One entry spans the handset addresses first..last. */
typedef struct BorvaneCheckEntry {
    unsigned int first;
    unsigned int last;
} BorvaneCheckEntry;

enum borvane_check_walk {
    /* MultiFile_FactoryCheck: entry n - 1 is the sample that its result n names. */
    BORVANE_WALK_FACTORY_CHECK = 0,
    /* MultiFile_CheckTargetWithImgData: entry v - BORVANE_PROGRESS_VERIFYING - 1 spans
     * the compared pieces among which a result v finds the first difference. */
    BORVANE_WALK_FULL_CHECK = 1,
    /* As BORVANE_WALK_FULL_CHECK for MultiFile_CheckTargetWithImgDataExtended with
     * strict 0, which compares only the bytes of blocks marked for programming. */
    BORVANE_WALK_PROGRAMMED_CHECK = 2
};

/* Fills out[0..capacity-1] with the first entries of a walk (enum borvane_check_walk)
 * over the current image. Returns the number of entries the walk has, which may exceed
 * capacity (only capacity entries are written), 0 when there is no image, or -1 for an
 * unknown walk, a negative capacity, or a null out with a capacity above 0. */
BORVANE_API int dl_GetCheckWalk(int walk, BorvaneCheckEntry* out, int capacity);

/* Where the last comparison found the handset different from the image: the handset
 * address of the first differing byte it compared (*address), the image's byte there
 * (*expected) and the handset's (*found). The comparisons are MultiFile_FactoryCheck (the
 * first differing byte of its failing sample), MultiFile_CheckTargetWithImgData and
 * MultiFile_CheckTargetWithImgDataExtended (the first differing byte among the bytes
 * they compare); each forgets the previous answer when it starts. The answer survives the
 * release (dl_Exit) that follows a failed comparison, so read it after the comparison
 * returns. 0 with the three filled, or -1 (nothing written) when the last comparison
 * found no difference, could not read the handset or none has run, or for a null
 * pointer. */
BORVANE_API int dl_GetFirstDifference(unsigned int* address, unsigned char* expected,
                                      unsigned char* found);

/* ------------------------------------------------------------------------------------
 * Serial port and handset protocol steps
 * ------------------------------------------------------------------------------------ */

/* Opens the port (port name as above, at most 15 characters) at the baud rate: raw
 * 8N1, no flow control, exclusive use, 500 ms settle. 0, -320 (cannot be opened, is in
 * use, or is no terminal), -321, -322 (settings or rate refused), -323 or -324. The
 * message of -320 is "Could NOT open Serial port, Error: " followed by the device, the
 * system's reason and, where it helps, a hint: "/dev/ttyUSB0: Permission denied (is the
 * user in the dialout group?)", "/dev/ttyS0: Device or resource busy (in use by process
 * 1234 minicom)", "/tmp/x: not a terminal". */
BORVANE_API int dl_OpenComPort(const char* port, int baud);

/* Closes the port if one is open. Callers ignore the result. */
BORVANE_API int dl_CloseComPort(void);

/* Meets the boot ROM, sends the loader and reads its version text.
 * 0, -300, -302 or -304. Needs an open port and a converted loader. */
BORVANE_API int dl_Rs232DlLd(void);

/* Starts the loader through the JTAG emulator library. 0 or -330. When the library
 * cannot be loaded (missing, not a library, or without TRG_init or TRG_call) the start
 * ends at once: the message "Error loading libvexolin.so: REASON" (caption "DLL Error",
 * REASON the system's, with the path) is the only one, no target command runs and no
 * loader version is awaited. Other failures still await the version of a loader that
 * may be running. */
BORVANE_API int dl_JtagDlLd(void);

/* Sends the flash query 'q' at address and reads length (at most 32) bytes into dst.
 * 0 or -345. */
BORVANE_API int dl_QueryFlashID(unsigned char* dst, unsigned int address, int length);

/* Queries the flash at 0 and 0x02000000 and discards the answers. Always 0. */
BORVANE_API int dl_QueryFlashInfo(void);

/* Reads the four 32-byte stamp records. 0 or -345. */
BORVANE_API int dl_CheckTargetVerStamp(void);

/* Sends the loader's reset command. 1 when sent, 0 when the write failed. */
BORVANE_API int dl_ResetTarget(void);

/* Switches loader and host to a new baud rate. 0, -322 or -331. */
BORVANE_API int dl_Baudrate(int baud, int option);

/* Erases every block marked for programming. 0, -327 or -328. */
BORVANE_API int dl_EraseFlash(void);

/* Programs every marked block of the current image. 0, -325, -326, -327 or -328. */
BORVANE_API int dl_ProgramFlash(void);

/* The current progress value (see ReportProgress). */
BORVANE_API int dl_GetDlProgress(void);

/* ------------------------------------------------------------------------------------
 * Multi-file sequence
 * ------------------------------------------------------------------------------------ */

/* Initialises by flash device index, converts the loader, opens the port (16 bytes of
 * port are copied) and starts the loader over the boot ROM. wakeup non-zero sends the
 * wake-up byte while waiting for the boot ROM. */
BORVANE_API int MultiFile_InitRs232(const char* port, int baud, int wakeup, int flash_device_index);

/* As MultiFile_InitRs232, but the loader is started through the JTAG emulator. */
BORVANE_API int MultiFile_InitJtag(const char* port, int baud, int wakeup, int flash_device_index);

/* Converts one image, applies the skip regions, releases the leading skip run when
 * all_regions is non-zero, and builds the reference checksum list. The conversion's
 * refusals (see dl_ConvertImg, among them a file that would program nothing) return
 * -318 after releasing the kernel. */
BORVANE_API int MultiFile_Convert(const char* path, int all_regions);

/* When force is non-zero and length is not 0, forces the blocks covering
 * [address, address + length) into the plan; then erases every marked block. */
BORVANE_API int MultiFile_Erase(unsigned int address, unsigned int length, int force);

/* Reads the stamp records and programs the current image (path is not used). */
BORVANE_API int MultiFile_Dl(const char* path);

/* Queries the flash. */
BORVANE_API int MultiFile_QueryFlash(void);

/* Resets the handset, closes the port and releases the kernel. Always 0. */
BORVANE_API int MultiFile_End(void);

/* ------------------------------------------------------------------------------------
 * One-shot pairs and progress
 * ------------------------------------------------------------------------------------ */

/* Initialises from the plain INI keys and converts the loader and one image. The image
 * path is taken from path_a (selector 2) or path_b (selector 3), each a 260-byte field
 * of which 260 bytes are read; only the selector's low byte counts. */
BORVANE_API int flexDM(const char* path_a, int all_regions, const char* path_b, int unused,
                       int selector);

/* After flexDM: opens the port, starts the loader, programs, resets, releases. */
BORVANE_API int DownloadRS232(const char* port, int baud, int wakeup);

/* After flexDM: opens the port, starts the loader over JTAG, programs, resets,
 * releases. A failing JTAG start returns -330 without releasing the kernel. */
BORVANE_API int DownloadJtag(const char* port, int baud);

/* The four steps of MultiFile_InitRs232; port is passed on unchanged. */
BORVANE_API int dl_flexDM(const char* port, int baud, int wakeup, int flash_device_index);

/* After dl_flexDM: converts, programs, verifies by block samples, resets, releases.
 * May return a positive failing block number (see MultiFile_FactoryCheck). */
BORVANE_API int dl_DownloadRS232(const char* path, int all_regions);

/* The progress value: -10 idle, -6/-5 converting/converted, -1/-2/-3 boot steps done,
 * 0+n programming, 4096+n erasing, 8192+n verifying, 12288+n reading back. */
BORVANE_API int ReportProgress(void);

/* Blocks marked for programming in the current plan (as dl_GetConvertImgBlock). */
BORVANE_API int ReportNumOfMotBlock(void);

/* ------------------------------------------------------------------------------------
 * Backup and restore
 * ------------------------------------------------------------------------------------ */

/* Initialises, starts the loader and saves the whole flash into "TargetGhost.Bin".
 * Leaves the port open and the loader running (finish with MultiFile_End).
 * -355/-356 when the file cannot be written; an earlier file is never damaged. */
BORVANE_API int DumpTargetData(const char* port, int baud, int wakeup);

/* Initialises and loads "TargetGhost.Bin" into the image buffers, every block marked.
 * 0, or -355 (after releasing the kernel) when the file cannot be read or its length is
 * not exactly the sum of the flash devices' sizes; the log line gives both lengths. */
BORVANE_API int ReadDumpDataFromFile(void);

/* After ReadDumpDataFromFile: opens the port, starts the loader, programs every block,
 * resets and closes the port (the kernel stays initialised: finish with dl_Exit). */
BORVANE_API int WriteDumpData2Target(const char* port, int baud, int wakeup);

/* Inside a multi-file sequence: saves the whole flash into "TargetGhost.Bin". */
BORVANE_API int MultiFile_FlashGhost_DumpAllData(void);

/* Inside a multi-file sequence: programs a backup file (name relative to the start
 * directory, or absolute) back into the handset. A file that cannot be read or whose
 * length is not exactly the sum of the devices' sizes gives -355 before the handset is
 * touched. */
BORVANE_API int MultiFile_FlashGhost_WriteAllData(const char* name);

/* Inside a multi-file sequence: reads [address, address + length) into
 * "TargetRegionImg.bin". 0, or -345 without teardown. A file that cannot be written is
 * logged with its reason but does not change the result. */
BORVANE_API int MultiFile_FlashGhost_Dump(unsigned int address, unsigned int length);

/* As MultiFile_FlashGhost_DumpAllData, but the backup is written straight to path
 * (absolute, or relative to the start directory), replacing an earlier file only once
 * the new one is complete and on disk; no other file is touched. The file is created
 * before the flash is read. 0, -345 (read failed), -355 (the file cannot be created) or
 * -356 (writing it failed); the log line names the path and the system's reason.
 * Teardown as MultiFile_FlashGhost_DumpAllData. */
BORVANE_API int MultiFile_FlashGhost_DumpAllDataExtended(const char* path);

/* As MultiFile_FlashGhost_Dump, but the region is written to path (as above). 0, -345
 * without teardown, or -355/-356 without teardown when the file cannot be written (the
 * log line names the path and the reason). */
BORVANE_API int MultiFile_FlashGhost_DumpExtended(unsigned int address, unsigned int length,
                                                  const char* path);

/* ------------------------------------------------------------------------------------
 * Verification and debugging
 * ------------------------------------------------------------------------------------ */

/* Compares one 8-byte sample per block of the current image with the handset.
 * 0 when all agree; otherwise (after releasing the kernel) the 1-based number of the
 * first differing block within the walk - a positive value, not a Status code - or
 * -345 when the handset could not be read. */
BORVANE_API int MultiFile_FactoryCheck(void);

/* Compares every byte of the current image's ranges with the handset. 0 when equal;
 * otherwise (after releasing the kernel) a value of 8193 or more telling where the
 * first difference lies, or -345 when the handset could not be read. */
BORVANE_API int MultiFile_CheckTargetWithImgData(void);

/* As MultiFile_CheckTargetWithImgData when strict is non-zero (*outside_differences,
 * if given, is then 0). When strict is 0, only the bytes of blocks marked for
 * programming are compared (what dl_ProgramFlash writes); skipped and unmarked blocks
 * are left out, and the difference value counts compared pieces only. If
 * outside_differences is not null, the bytes of the ranges' other blocks are read as
 * well and the number of those that differ from the image is stored there (they never
 * make the result non-zero). Same results and teardown otherwise. */
BORVANE_API int MultiFile_CheckTargetWithImgDataExtended(int strict,
                                                         unsigned int* outside_differences);

/* Writes "MotImage.Bin" (the converted image's ranges) and "TargetImage.Bin" (the same
 * ranges read from the handset at 115200 baud), then resets and releases. 16 bytes of
 * port are copied. */
BORVANE_API int Debug_MainProc(const char* path, const char* port);

#ifdef __cplusplus
}
#endif

#endif /* BORVANE_H */
