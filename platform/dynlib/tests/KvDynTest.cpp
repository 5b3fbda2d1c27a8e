// C linkage keeps the name unmangled, so dlsym finds it as written.
extern "C" int kvDynTestAnswer()
{
    return 42;
}
