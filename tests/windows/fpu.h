/* Access to the x87 and SSE control and status registers of the calling thread. */
#ifndef PATTLIK_TESTS_WINDOWS_FPU_H
#define PATTLIK_TESTS_WINDOWS_FPU_H

enum {
    X87_EXCEPTION_MASKS = 0x003F,
    X87_PRECISION_FIELD = 0x0300,
    X87_PRECISION_24 = 0x0000,
    X87_PRECISION_53 = 0x0200,
    X87_PRECISION_64 = 0x0300,
    X87_ROUNDING_FIELD = 0x0C00,
    X87_ROUND_DOWN = 0x0400,
    X87_ROUND_UP = 0x0800,
    X87_ROUND_TO_ZERO = 0x0C00,
    X87_PENDING_FLAGS = 0x003F,
    MXCSR_CONTROL_BITS = 0xFFC0,
    MXCSR_ROUND_UP = 0x4000,
    MXCSR_ROUNDING_FIELD = 0x6000
};

static inline unsigned x87_control(void) {
    unsigned short cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}

static inline void set_x87_control(unsigned value) {
    unsigned short cw = (unsigned short)value;
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
}

static inline unsigned x87_status(void) {
    unsigned short sw;
    __asm__ __volatile__("fnstsw %0" : "=m"(sw));
    return sw;
}

/* 1 / 0 on the x87 unit with the exception masked: leaves the zero-divide flag pending. */
static inline void raise_x87_zero_divide(void) {
    __asm__ __volatile__("fld1\n\tfldz\n\tfdivrp\n\tfstp %%st(0)" : : : "st");
}

static inline unsigned mxcsr(void) {
    unsigned value;
    __asm__ __volatile__("stmxcsr %0" : "=m"(value));
    return value;
}

static inline void set_mxcsr(unsigned value) { __asm__ __volatile__("ldmxcsr %0" : : "m"(value)); }

#endif
