#include <cstdio>
int main() { std::puts("properties: not yet listed"); return 0; }
