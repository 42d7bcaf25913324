/* The start-up floor's program: it does nothing. The start-up benchmark runs
   it with the libraries velmora links preloaded, so what it costs is loading,
   relocating and initialising them, and nothing of velmora's own. */
int main(void) { return 0; }
