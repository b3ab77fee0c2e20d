// Every piece of mutable process-wide state the kernel holds, in one list. Each lives in
// the layer that owns it (a lower layer never reaches up to hold another's state); all
// other statics of the kernel are read-only tables. The kernel keeps one process-wide
// state: one operation at a time, from one thread (only the progress queries and the
// stop request may come from another).
//
//   what                  where                         cleared by dl_Exit
//   --------------------  ----------------------------  -----------------------------------
//   kernel record         state/kernel_state.cpp        yes: devices, buffers, loader, plan,
//     (KernelConfig)        Kernel()                      skip regions, stamps, progress -10
//   start directory and   state/kernel_state.cpp        no: the start directory is taken
//     INI file names        Names()                       once when the library is loaded
//   host hooks            host/host.cpp                 no: installed by the front end
//   last failure reason   host/host.cpp                 no: a front end reads it after the
//     (dl_GetLastReason)                                  failing chain released the kernel;
//                                                         an initialisation empties it
//   stop event            host/host.cpp                 no: dl_ClearStop withdraws it
//     (flag, reported flag, mutex and condition variable for the waits)
//   bad-checksum switch   image/checksum_policy.cpp     no: the caller's setting
//     (dl_SetAcceptBadChecksums)
//   serial link           link/serial_port.cpp          yes: the port is closed
//   loader session        link/loader_session.cpp       the stamp records are forgotten;
//     (version text, stamp records read)                  the version text survives
//   emulator binding      jtag/emulator.cpp             yes: the library is released
//   checksum lists        ops/checksum_list.cpp         no: the quick check compares them
//     (reference, handset)  Checksums()                   across a release
//   flexDM path           ops/oneshot.cpp               no: the converted image's source
//                                                         path must outlive the call
//
// dl_Exit (ops/chains.cpp) closes the port, releases the emulator library, clears
// the kernel record and forgets the stamp records, in that order.
#pragma once
