/*
 * Text output and input of a vector as three space-separated numbers; the path forms open the file
 * and pass the stream on.
 */
#include "Math/cVector3.h"

#include <iostream>

void cVector3::print() const {
    std::cout << " [" << x << " x" << " " << y << " x" << " " << z << "]" << std::endl;
}

void cVector3::save(std::ofstream& out) { out << x << " " << y << " " << z << " "; }

void cVector3::load(std::ifstream& in) { in >> x >> y >> z; }

void cVector3::save(std::string path) {
    std::ofstream out(path.c_str(), std::ios::out | std::ios::trunc);
    if (!out) return;
    save(out);
}

void cVector3::load(std::string path) {
    std::ifstream in(path.c_str());
    // A file that does not open leaves the components as they were.
    if (!in) return;
    load(in);
}

std::ostream& operator<<(std::ostream& out, cVector3 const& v) {
    return out << v.x << " " << v.y << " " << v.z;
}
