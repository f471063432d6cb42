// A program that does nothing, linked like restart-verdict: what a run on a
// small report costs at the least, the process creation and exit alone.
int main() { return 0; }
