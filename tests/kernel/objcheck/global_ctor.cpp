// A global whose constructor has a side effect: the kernel would skip it.
int counter;
struct Counted {
    Counted() { ++counter; }
};
Counted counted;
