/* A tiny outside library for the loader tests. */
int ZEBTestAnswer(void)
{
    return 42;
}
int ZEBTestOther(void)
{
    return 7;
}
