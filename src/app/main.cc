// Placeholder; the driver is built with the foundation.
int main() { return 0; }
