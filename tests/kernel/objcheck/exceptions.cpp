// A throw needs the C++ runtime and unwind tables (built with exceptions).
int checked(int v)
{
    if (v < 0)
        throw v;
    return v;
}
