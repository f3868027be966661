// ioctl command encoding of the target processor (MIPS): 8 bits number,
// 8 bits type, 13 bits size, 3 bits direction.
#pragma once

// A user-space program may have the C library's encoding macros already
// (<sys/ioctl.h>; on MIPS even <sys/socket.h> brings them): the module's
// command values are this encoding's, whatever the build host's is.
#undef _IOC_NRBITS
#undef _IOC_TYPEBITS
#undef _IOC_SIZEBITS
#undef _IOC_DIRBITS
#undef _IOC_NRSHIFT
#undef _IOC_TYPESHIFT
#undef _IOC_SIZESHIFT
#undef _IOC_DIRSHIFT
#undef _IOC_NONE
#undef _IOC_READ
#undef _IOC_WRITE
#undef _IOC
#undef _IO
#undef _IOR
#undef _IOW

#define _IOC_NRBITS 8
#define _IOC_TYPEBITS 8
#define _IOC_SIZEBITS 13
#define _IOC_DIRBITS 3

#define _IOC_NRSHIFT 0
#define _IOC_TYPESHIFT (_IOC_NRSHIFT + _IOC_NRBITS)
#define _IOC_SIZESHIFT (_IOC_TYPESHIFT + _IOC_TYPEBITS)
#define _IOC_DIRSHIFT (_IOC_SIZESHIFT + _IOC_SIZEBITS)

#define _IOC_NONE 1U
#define _IOC_READ 2U
#define _IOC_WRITE 4U

#define _IOC(dir, type, nr, size)                                                                    \
    ((unsigned int)(((dir) << _IOC_DIRSHIFT) | ((type) << _IOC_TYPESHIFT) | ((nr) << _IOC_NRSHIFT) | \
                    ((size) << _IOC_SIZESHIFT)))

#define _IO(type, nr) _IOC(_IOC_NONE, (type), (nr), 0)
#define _IOR(type, nr, T) _IOC(_IOC_READ, (type), (nr), sizeof(T))
#define _IOW(type, nr, T) _IOC(_IOC_WRITE, (type), (nr), sizeof(T))
