// korvantx: builds the BBS file catalogue MASTER.CAT from a pointer file and its listings.
int main() { return 0; }
