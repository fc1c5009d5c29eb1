/* The executable of the iPad application fixture: built for Apple platforms only, so
   its one job is to be a real Mach-O file for lipo and codesign to read. */
int main(void) { return 0; }
