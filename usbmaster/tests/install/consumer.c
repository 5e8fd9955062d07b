/* A user's program: includes the installed header, links the installed library and calls it. */
#include <stdio.h>
#include <tessivo.h>

int main(void)
{
    DllInfo info;
    if (IOL_GetDLLInfo(&info) != IOL_OK) return 1;
    printf("%s\n", info.version);
    return IOL_Destroy(1) == IOL_E_INVALID_HANDLE ? 0 : 1;
}
