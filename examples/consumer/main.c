#include <android/log.h>
#include <cfgdevparam.h>
#include <stdio.h>

int main(void)
{
    /* The library logs every step through liblog, which on Linux prints to stderr from INFO up;
       from WARN up, only the library's errors are shown. */
    __android_log_set_minimum_priority(ANDROID_LOG_WARN);

    const int values[] = {1, -2, 258};
    if (write_dev_params(3, "panel", 3, values) < 0) {
        fprintf(stderr, "write failed\n");
        return 1;
    }

    devcfg_intparams params;
    int n = read_dev_params(3, &params); /* 1..7 values, or a negative DEVCFG_ERR_ code */
    if (n < 0) {
        fprintf(stderr, n == DEVCFG_ERR_CHECKSUM ? "checksum mismatch\n" : "no valid block\n");
        return 1;
    }
    for (int i = 0; i < n; ++i)
        printf("%d\n", params.values[i]);
    return 0;
}
