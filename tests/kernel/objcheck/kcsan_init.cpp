// Under KCSAN every instrumented object gets one constructor that only calls
// __tsan_init, which the kernel defines empty: accepted on a KCSAN kernel.
int counter;
void bump()
{
    counter = counter + 1;
}
