/*
 * Gives each Status code a meaning and an action in one fixed table, and renders it two ways: as
 * Markdown table rows in table order, and as one code's explanation block. Both renderings take
 * the code's short text from StatusText, so a code added here also needs its case in StatusText's
 * switch, or it shows "Unknow status". FindStatusGuide is the only lookup; the text builders work
 * on the row it returns.
 */
#include "status_guide.h"

#include "borvane.h"
#include "status_text.h"

namespace frontend::binding {

namespace {

// The row order here is the order StatusGuideMarkdown emits. The meaning and action texts go
// unescaped into Markdown cells, so keep '|' and line breaks out of them. The time-out rows read
// "Never returned" and act "Nothing." because their meaning records that the kernel reports a
// missing answer by another code.
constexpr StatusGuide kGuide[] = {
    {BORVANE_OK, "The step did what it was asked.", "Nothing."},
    {BORVANE_BAD_FIRST_RESPONSE, "The boot ROM's first answer was wrong or missing.",
     "Check the cable; power the handset on after the run has started."},
    {BORVANE_FIRST_RESPONSE_TIMEOUT, "Never returned: a missing answer is -300.", "Nothing."},
    {BORVANE_BAD_SECOND_RESPONSE, "The boot ROM's second answer was wrong or missing.",
     "Check the cable and run again."},
    {BORVANE_SECOND_RESPONSE_TIMEOUT, "Never returned: a missing answer is -302.", "Nothing."},
    {BORVANE_BAD_THIRD_RESPONSE, "The boot ROM's third answer was wrong or missing.",
     "Check the cable and run again."},
    {BORVANE_THIRD_RESPONSE_TIMEOUT, "Never returned: a missing answer is -304.", "Nothing."},
    {BORVANE_MISSING_CONFIG, "config.ini is missing or too large in the start directory.",
     "Run in a start directory, or name one with -C DIR."},
    {BORVANE_BAD_FLASH_DEVICE_FILE,
     "The flash device INI file config.ini names is missing or describes no usable flash.",
     "Read the reason (file, section, key) and correct the file or choose another device."},
    {BORVANE_MISSING_LOADER, "The loader file config.ini names is missing.",
     "Put the loader file ([LOADER_MOT_FILE]) in the start directory."},
    {BORVANE_ALLOC_FLASH_FAILED, "The image buffers could not be allocated (over 1 GiB).",
     "Check the flash device INI file's sizes."},
    {BORVANE_ALLOC_LOADER_FAILED, "The loader's buffer could not be allocated.",
     "Check the loader file; free memory."},
    {BORVANE_CONVERT_LOADER_FAILED, "The loader file is unreadable, damaged or too large.",
     "Get a good copy of the loader file."},
    {BORVANE_CONVERT_IMAGE_FAILED,
     "The firmware file is unreadable, damaged (the reason names the line) or places nothing "
     "in the flash.",
     "Get a good copy of the file, or check that it is for this handset's flash devices."},
    {BORVANE_OPEN_PORT_FAILED, "The serial port could not be opened.",
     "Follow the hint: missing, permission, in use or not a serial line."},
    {BORVANE_GET_PORT_STATE_FAILED, "The port's line settings could not be read.",
     "Check that the port is a serial line."},
    {BORVANE_SET_PORT_STATE_FAILED, "The port refused the line settings or the rate.",
     "Check that the port supports the baud rate (--turbo needs 460800)."},
    {BORVANE_SET_TIMEOUTS_FAILED, "The port refused its time-outs.",
     "Check that the port is a serial line."},
    {BORVANE_SET_RTS_DTR_FAILED, "The port refused the RTS and DTR lines.",
     "Check that the port is a serial line."},
    {BORVANE_SECTOR_RESPONSE_TIMEOUT, "The handset did not answer an erase in time.",
     "Check the cable and run again."},
    {BORVANE_SECTOR_RESPONSE_WRONG, "The handset answered an erase wrongly.",
     "Check the cable and run again."},
    {BORVANE_SMALL_BLOCK_TIMEOUT, "The handset did not answer a data block in time.",
     "Check the cable and run again."},
    {BORVANE_SMALL_BLOCK_WRONG, "The handset answered a data block wrongly.",
     "Check the cable and run again."},
    {BORVANE_JTAG_START_FAILED,
     "The JTAG start failed: the emulator library could not be loaded (the reason says "
     "so) or the loader did not answer.",
     "Put libvexolin.so and board.pol in the start directory; check the emulator."},
    {BORVANE_BAUD_NOT_CONFIRMED, "The handset did not confirm the new baud rate.",
     "Check the cable; try without --turbo."},
    {BORVANE_HW_VERSION_READ_FAILED, "The hardware ID stamp could not be read.",
     "Check the cable and run again."},
    {BORVANE_SW_VERSION_READ_FAILED, "The software ID stamp could not be read.",
     "Check the cable and run again."},
    {BORVANE_TIME_STAMP_READ_FAILED, "The time stamp could not be read.",
     "Check the cable and run again."},
    {BORVANE_HW_VERSION_WRONG, "The hardware ID stamp was read wrongly.",
     "Check the cable and run again."},
    {BORVANE_SW_VERSION_WRONG, "The software ID stamp was read wrongly.",
     "Check the cable and run again."},
    {BORVANE_TIME_STAMP_WRONG, "The time stamp was read wrongly.",
     "Check the cable and run again."},
    {BORVANE_READ_FAILED, "A read or query got a short reply.", "Check the cable and run again."},
    {BORVANE_STOPPED,
     "The run was stopped on request (Ctrl-C, SIGTERM, SIGHUP, the dialog's Abort) and the kernel "
     "released; not a fault of the handset or the line. The kernel never returns it: it stands "
     "in place of the failure the stop caused in the step under way.",
     "Run again; a handset stopped while it was erased or programmed holds a partial image."},
    {BORVANE_BACKUP_OPEN_FAILED,
     "The backup file could not be opened or created, or has the wrong length.",
     "Check the path, your right to write there, and the file's size."},
    {BORVANE_BACKUP_WRITE_FAILED, "The backup file could not be written.",
     "Check the disk's room and your right to write there."},
};

}  // namespace

// Linear scan of the static table. With a duplicated code, the first row wins.
const StatusGuide* FindStatusGuide(int code) {
    for (const StatusGuide& row : kGuide) {
        // The pointer is into the static array, so it stays valid for the whole program and must
        // not be freed.
        if (row.code == code) return &row;
    }
    // Any code without a row gets null, and callers must check for it before StatusGuideText.
    return nullptr;
}

// Builds one line per row, each ending in "\n", with no header or separator line. The caller
// supplies the "| code | text | meaning | action |" heading rows.
std::string StatusGuideMarkdown() {
    std::string out;
    for (const StatusGuide& row : kGuide) {
        // The code is printed in decimal by std::to_string, and the text comes from StatusText,
        // not from this table.
        out += "| " + std::to_string(row.code) + " | " + StatusText(row.code) + " | " +
               row.meaning + " | " + row.action + " |\n";
    }
    return out;
}

// For the BORVANE_OK row this gives "<code> OK", then "  The step did what it was asked.", then "
// What to do: Nothing.". Each of the three lines ends in a newline.
std::string StatusGuideText(const StatusGuide& row) {
    return std::to_string(row.code) + " " + StatusText(row.code) + "\n  " + row.meaning +
           "\n  What to do: " + row.action + "\n";
}

}  // namespace frontend::binding
