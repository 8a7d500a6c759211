#ifndef VARNELO_APPLICATION_BANNER_H
#define VARNELO_APPLICATION_BANNER_H

#include <string>

// The framed start-up banner: a rule of '*', the program's lines centred
// between runs of '-', a rule of '-' and a rule of '*', each framed by '*'.
// Its terminal form may colour text with escape sequences, which take no
// room in the frame.
std::string formatHeader(int width, bool terminal);

// Prints the banner on standard output, in its terminal form only when
// standard output is a terminal.
void printHeader(int width);

#endif
