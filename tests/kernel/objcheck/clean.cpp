// Plain code and constant data: what every module object looks like.
static const int table[4] = {1, 2, 3, 4};
int lookup(int i)
{
    return table[i & 3];
}
