// dynamic_cast needs type information (built with RTTI).
struct Base {
    virtual ~Base();
};
struct Derived : Base {};
Base::~Base() {}
Derived *as_derived(Base *b)
{
    return dynamic_cast<Derived *>(b);
}
