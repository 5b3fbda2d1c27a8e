// The program that makes the test programs' precompiled header (cmake/KvTest.cmake).
int main()
{
    return 0;
}
