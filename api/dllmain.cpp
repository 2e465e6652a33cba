// Start-up of the Windows DLL: the loading thread's x87 unit is set to 53-bit
// precision with every exception masked and none pending, so x87 code a host
// runs after loading rounds to double as the library's SSE2 code does.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

void set_x87_double_precision() {
    unsigned short control = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(control));
    const unsigned short precision_field = 0x0300, double_precision = 0x0200, all_masks = 0x003F;
    control =
        static_cast<unsigned short>((control & ~precision_field) | double_precision | all_masks);
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(control));
}

}  // namespace

// The MinGW start-up code would otherwise link in its static-TLS support, and
// the loader refuses to switch off thread notifications for a module with a
// TLS directory.  The library keeps no thread-local data of its own.
extern "C" const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        set_x87_double_precision();
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
