/* The floor of empty_cxx.cpp: a C program that does nothing, on the C runtime alone. */
int main(void) {
    return 0;
}
