// Under KASAN every object with globals gets a constructor pair that
// registers them: the one constructor a module may carry.
int table[4] = {1, 2, 3, 4};
int lookup(int i)
{
    return table[i & 3];
}
