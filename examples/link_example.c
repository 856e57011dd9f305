/* A C program that uses kdrCmnBS: attach, set and read a product folder, detach. */
#include <kdrCmnBS.h>
#include <stdio.h>

int main(void) {
    if (kdrcmnbsDllMain(1, NULL, L"C:\\ProgramData\\Kodra\\", NULL) != 0) return 1;
    printf("data folder: %ls\n", fsGetKodraDataPath());
    kdrcmnbsDllMain(0, NULL, NULL, NULL);
    return 0;
}
