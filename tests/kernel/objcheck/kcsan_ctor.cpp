// KCSAN's constructor plus one of the object's own: still refused.
int counter;
struct Counted {
    Counted() { counter = counter + 1; }
};
Counted counted;
