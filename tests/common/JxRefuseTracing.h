// SPDX-License-Identifier: MIT
#ifndef JXREFUSETRACING_H
#define JXREFUSETRACING_H

#include <cerrno>
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// As application sandboxes do: ptrace and process_vm_readv refused, for this
// process and every one it starts.
inline bool jxRefuseTracing()
{
    // A jump counts the instructions to skip: ptrace skips 2 and process_vm_readv 1, both landing
    // on the EPERM return. Any other call falls through to ALLOW.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_readv, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof *filter), filter};
    // Without no_new_privs an unprivileged process may not install a filter. TSYNC covers threads
    // already running; it can fail with a positive thread id, hence the test for 0.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

#endif
