// KASAN's pair plus a constructor of the object's own: still refused.
int table[4] = {1, 2, 3, 4};
struct Counted {
    Counted() { ++table[0]; }
};
Counted counted;
