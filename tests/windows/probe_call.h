/* Calls a stdcall function with `count` pointer arguments, the stack pointer at
 * the call `misalign` bytes below a 16-byte boundary (hosts built by other
 * compilers keep only 4-byte alignment).  *leftover receives how many bytes
 * of arguments the callee left on the stack: 0 for stdcall.  Returns the
 * callee's result. */
#ifndef PATTLIK_TESTS_WINDOWS_PROBE_CALL_H
#define PATTLIK_TESTS_WINDOWS_PROBE_CALL_H

int probe_call(void (*fn)(void), int count, const void *const *args, unsigned misalign,
               int *leftover);

#endif
