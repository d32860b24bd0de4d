// The quit's own threads start here.
void bound() { startQuitThread([] {}); }
