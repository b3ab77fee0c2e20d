/*
 * Maps Status codes to the short texts an operator sees, and builds the two failure messages
 * around them. StatusText is a plain switch returning string literals. StatusErrorText and the
 * status guide both call it, so a new code needs its case here. CheckFailedText formats a
 * block-check failure from a file position and a check result.
 */
#include "status_text.h"

#include <cstdio>

#include "borvane.h"

namespace frontend::binding {

const char* StatusText(int code) {
    // Switching on the int: a code outside the enumeration reaches the default row.
    switch (code) {
        // Each return is a string literal with static lifetime, so callers may keep the pointer
        // without copying it.
        case BORVANE_OK: return "OK";
        case BORVANE_BAD_FIRST_RESPONSE: return "Bad first time response";
        case BORVANE_FIRST_RESPONSE_TIMEOUT: return "First time target's response time-out";
        case BORVANE_BAD_SECOND_RESPONSE: return "Bad second time response";
        case BORVANE_SECOND_RESPONSE_TIMEOUT: return "Second time target's response time-out";
        case BORVANE_BAD_THIRD_RESPONSE: return "Bad third time response";
        case BORVANE_THIRD_RESPONSE_TIMEOUT: return "Third time target's response time-out";
        case BORVANE_MISSING_CONFIG: return "Missing config.ini file";
        case BORVANE_BAD_FLASH_DEVICE_FILE: return "Missing fldevice.ini file";
        case BORVANE_MISSING_LOADER: return "Missing r_INTEL.mot file";
        case BORVANE_ALLOC_FLASH_FAILED: return "Alloc flash memory failed";
        case BORVANE_ALLOC_LOADER_FAILED: return "Alloc loader memory failed";
        case BORVANE_CONVERT_LOADER_FAILED: return "Convert the loader mot to bin data failed";
        case BORVANE_CONVERT_IMAGE_FAILED: return "Convert the mot to flash bin data failed";
        case BORVANE_OPEN_PORT_FAILED: return "Open serial port failed";
        case BORVANE_GET_PORT_STATE_FAILED: return "GETCOMMSTATE failed";
        case BORVANE_SET_PORT_STATE_FAILED: return "SETCOMMSTATE failed";
        case BORVANE_SET_TIMEOUTS_FAILED: return "SETCOMMTIMEOUTS failed";
        case BORVANE_SET_RTS_DTR_FAILED: return "SETRTSDTR failed";
        case BORVANE_SECTOR_RESPONSE_TIMEOUT: return "Sector response time-out";
        case BORVANE_SECTOR_RESPONSE_WRONG: return "Sector response wrong";
        case BORVANE_SMALL_BLOCK_TIMEOUT: return "Small block response time-out";
        case BORVANE_SMALL_BLOCK_WRONG: return "Small block response wrong";
        case BORVANE_JTAG_START_FAILED: return "Jtag COM port wrong";
        case BORVANE_BAUD_NOT_CONFIRMED: return "Baud rate change not confirmed";
        case BORVANE_HW_VERSION_READ_FAILED: return "Receive the HW Version ID failed";
        case BORVANE_SW_VERSION_READ_FAILED: return "Receive the SW Version ID failed";
        case BORVANE_TIME_STAMP_READ_FAILED: return "Receive the Time Stamp ID failed";
        case BORVANE_HW_VERSION_WRONG: return "Receive the HW Version ID wrong";
        case BORVANE_SW_VERSION_WRONG: return "Receive the SW Version ID wrong";
        case BORVANE_TIME_STAMP_WRONG: return "Receive the Time Stamp ID wrong";
        case BORVANE_READ_FAILED: return "Read flash data failed";
        case BORVANE_STOPPED: return "Stopped by the operator";
        case BORVANE_BACKUP_OPEN_FAILED: return "Open backup file failed";
        case BORVANE_BACKUP_WRITE_FAILED: return "Write backup file failed";
        // Any int that matches no case, negative or positive, ends here rather than in undefined
        // behaviour.
        default: return "Unknow status";
    }
}

// For BORVANE_STOPPED this gives "Error: Stopped by the operator (Code:N)", where N is that
// constant's decimal value.
std::string StatusErrorText(int code) {
    return "Error: " + std::string(StatusText(code)) + " (Code:" + std::to_string(code) + ")";
}

std::string CheckFailedText(int file, int check) {
    // The longest output is 15 characters of prefix, up to 11 for the int, 10 for "] block 0x" and
    // 8 hex digits, 44 in all, so 64 bytes never truncates.
    char text[64];
    // The block is check minus one, in lowercase hex without padding. For file 2 and check 17 this
    // gives "Faided in File[2] block 0x10". A check of 0 would wrap to 0xffffffff through the
    // unsigned cast, hence the rule that check is above 0.
    std::snprintf(text, sizeof text, "Faided in File[%d] block 0x%x", file,
                  static_cast<unsigned>(check - 1));
    return text;
}

}  // namespace frontend::binding
