/*
 * trg_abi.h - what the kernel and the JTAG emulator library exchange.
 *
 * The emulator library is an outside shared library, loaded at run time from the start
 * directory under the file name "libvexolin.so" (the platform's name for it), next to
 * its board file "board.pol". The kernel binds these entry points by name:
 *
 *   "TRG_init"     int32_t TRG_init(TrgInitRecord *record)
 *   "TRG_call"     int32_t TRG_call(int32_t command, void *parameter)
 *   "TRG_quit", "TRG_mode", "TRG_dequeue", "TRG_check"
 *                  looked up and kept, never called by the kernel
 *   "TRG_port_in16", "TRG_port_out16"    (optional)
 *                  a library that drives the adapter through its own port driver exports
 *                  both; the kernel's adapter probe then uses them instead of the
 *                  platform's I/O ports.
 *
 * Results: zero means success. For TRG_init and for TRG_call(TRG_CMD_IDENTIFY, ...) the
 * kernel tests only the low 16 bits; for every other command the full 32 bits.
 *
 * Layout. The records were defined for a 32-bit process: 32-bit fields at fixed byte
 * offsets, with pointers 4 bytes wide in between. Here every 32-bit field stays at its
 * offset, and each pointer's 4-byte slot stays in place too but is only reserved (the
 * kernel writes 0 there); the pointers themselves are appended after the 32-bit part,
 * in native width and alignment, at the offsets checked below. A library reads the
 * appended pointers and never the slots. The layout is the same for every build of the
 * kernel, so a library and a kernel built separately agree on it.
 */
#ifndef BORVANE_JTAG_TRG_ABI_H
#define BORVANE_JTAG_TRG_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The emulator library's file, in the start directory. */
#if defined(_WIN32)
#define TRG_LIBRARY_FILE "VEXOLIN.DLL"
#else
#define TRG_LIBRARY_FILE "libvexolin.so"
#endif
#define TRG_BOARD_FILE "board.pol"

/* The adapter's I/O base port, handed to TRG_init. */
#define TRG_IO_BASE 0x240u

/* Command numbers of TRG_call. */
enum {
    TRG_CMD_SET_REGISTER = 6,  /* register `reg` := the 32-bit little-endian value at `data` */
    TRG_CMD_SETUP_ACCESS = 10, /* prepare memory access to [address, address + bits/8) */
    TRG_CMD_RUN = 13,          /* let the target run from its program counter */
    TRG_CMD_IDENTIFY = 15,     /* parameter is a 64-byte buffer, not a parameter block */
    TRG_CMD_HALT = 17,         /* stop the target and take it over */
    TRG_CMD_WRITE_MEMORY = 30  /* write bits/8 bytes from `data` to `address` */
};

/* Size of the buffer that TRG_CMD_IDENTIFY receives. */
#define TRG_IDENTIFY_BUFFER_SIZE 64

/* Handed by pointer to TRG_init. The library may keep the pointers for as long as it
 * stays loaded: the kernel keeps what they point to alive until it unloads the library. */
typedef struct TrgInitRecord {
    uint16_t io_base;         /*  0: TRG_IO_BASE */
    uint16_t unset_2;         /*  2: never set (0) */
    uint32_t zero_4;          /*  4: 0 */
    uint32_t zero_8;          /*  8: 0 */
    uint32_t cpu_slot;        /* 12: reserved slot of `cpu` */
    uint32_t board_file_slot; /* 16: reserved slot of `board_file` */
    uint32_t zero_20;         /* 20: 0 */
    uint32_t option_slot;     /* 24: reserved slot of `option` */
    uint32_t reserved_28;     /* 28 */
    const char* cpu;          /* appended: the text "arm" */
    const char* board_file;   /* appended: StartDirectory + "/board.pol" */
    int32_t* option;          /* appended: a separate 32-bit variable holding 1 */
} TrgInitRecord;

/* Handed by pointer to TRG_call for every command but TRG_CMD_IDENTIFY. One block
 * serves all calls of a start: the kernel sets only the fields a call needs and the
 * others keep their earlier values. */
typedef struct TrgParameterBlock {
    uint32_t address;      /*  0: target address */
    uint32_t address_high; /*  4: set to 0 with the address */
    uint32_t bits;         /*  8: length of the data in bits */
    uint32_t bits_high;    /* 12: set to 0 with the length */
    uint32_t reg;          /* 16: register number */
    uint32_t reserved_20;  /* 20 */
    uint32_t access;       /* 24: 3 for TRG_CMD_SETUP_ACCESS, 0 for TRG_CMD_RUN */
    uint32_t reserved_28;  /* 28 */
    uint32_t data_slot;    /* 32: reserved slot of `data` */
    uint32_t run_flags;    /* 36: set to 0 for TRG_CMD_RUN */
    void* data;            /* appended: the data buffer */
} TrgParameterBlock;

typedef int32_t (*TrgInitFn)(TrgInitRecord* record);
typedef int32_t (*TrgCallFn)(int32_t command, void* parameter);
typedef uint16_t (*TrgPortIn16Fn)(uint16_t port);
typedef void (*TrgPortOut16Fn)(uint16_t port, uint16_t value);

#ifdef __cplusplus
} /* extern "C" */

static_assert(offsetof(TrgInitRecord, zero_4) == 4);
static_assert(offsetof(TrgInitRecord, zero_8) == 8);
static_assert(offsetof(TrgInitRecord, cpu_slot) == 12);
static_assert(offsetof(TrgInitRecord, board_file_slot) == 16);
static_assert(offsetof(TrgInitRecord, zero_20) == 20);
static_assert(offsetof(TrgInitRecord, option_slot) == 24);
static_assert(offsetof(TrgInitRecord, cpu) == 32);
static_assert(offsetof(TrgParameterBlock, address_high) == 4);
static_assert(offsetof(TrgParameterBlock, bits) == 8);
static_assert(offsetof(TrgParameterBlock, bits_high) == 12);
static_assert(offsetof(TrgParameterBlock, reg) == 16);
static_assert(offsetof(TrgParameterBlock, access) == 24);
static_assert(offsetof(TrgParameterBlock, data_slot) == 32);
static_assert(offsetof(TrgParameterBlock, run_flags) == 36);
static_assert(offsetof(TrgParameterBlock, data) == 40);
#endif

#endif /* BORVANE_JTAG_TRG_ABI_H */
