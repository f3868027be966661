// A function-local static of an inline function becomes a GNU_UNIQUE
// symbol unless -fno-gnu-unique is given.
inline int &shared()
{
    static int value;
    return value;
}
int *address()
{
    return &shared();
}
