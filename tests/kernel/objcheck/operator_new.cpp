// operator new: no kernel provides it.
int *make()
{
    return new int(1);
}
