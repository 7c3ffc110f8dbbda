// A program that imports comctl32's GetWindowSubclass at load time, linked once against an
// import library that names it and once against one that gives its ordinal (411): what
// check_binaries.sh refuses and what it lets through. It is only read, never run.
#include <windows.h>

typedef LRESULT(CALLBACK* SUBCLASSPROC)(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
BOOL WINAPI GetWindowSubclass(HWND hWnd, SUBCLASSPROC pfnSubclass, UINT_PTR uIdSubclass,
                              DWORD_PTR* pdwRefData);

int main(void) {
    DWORD_PTR ref = 0;
    return GetWindowSubclass(NULL, NULL, 0, &ref) ? 1 : 0;
}
