#include "status_text.h"

namespace frontend {

const char* StatusText(int code) {
    switch (code) {
        case 0: return "OK";
        case -300: return "Bad first time response";
        case -301: return "First time target's response time-out";
        case -302: return "Bad second time response";
        case -303: return "Second time target's response time-out";
        case -304: return "Bad third time response";
        case -305: return "Third time target's response time-out";
        case -310: return "Missing config.ini file";
        case -311: return "Missing fldevice.ini file";
        case -312: return "Missing r_INTEL.mot file";
        case -315: return "Alloc flash memory failed";
        case -316: return "Alloc loader memory failed";
        case -317: return "Convert the loader mot to bin data failed";
        case -318: return "Convert the mot to flash bin data failed";
        case -320: return "Open serial port failed";
        case -321: return "GETCOMMSTATE failed";
        case -322: return "SETCOMMSTATE failed";
        case -323: return "SETCOMMTIMEOUTS failed";
        case -324: return "SETRTSDTR failed";
        case -325: return "Sector response time-out";
        case -326: return "Sector response wrong";
        case -327: return "Small block response time-out";
        case -328: return "Small block response wrong";
        case -330: return "Jtag COM port wrong";
        case -331: return "Baud rate change not confirmed";
        case -335: return "Receive the HW Version ID failed";
        case -336: return "Receive the SW Version ID failed";
        case -337: return "Receive the Time Stamp ID failed";
        case -338: return "Receive the HW Version ID wrong";
        case -339: return "Receive the SW Version ID wrong";
        case -340: return "Receive the Time Stamp ID wrong";
        case -345: return "Read flash data failed";
        case -355: return "Open backup file failed";
        case -356: return "Write backup file failed";
        default: return "Unknow status";
    }
}

}  // namespace frontend
