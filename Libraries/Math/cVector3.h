#ifndef VARNELO_MATH_CVECTOR3_H
#define VARNELO_MATH_CVECTOR3_H

#include <cmath>
#include <fstream>
#include <ostream>
#include <string>

// Three-dimensional vector of doubles: atom positions, grid origins and cell
// sizes, translations, Euler-angle triples and index triples.  The layout is
// that of an array of three doubles.  Everything except the file and console
// forms is inline so that code which only needs the type can use it freely.
class cVector3 {
public:
    double x, y, z;

    // Leaves the components unset, like a plain array of doubles.
    cVector3() {}
    explicit cVector3(double v) : x(v), y(v), z(v) {}
    cVector3(double vx, double vy, double vz) : x(vx), y(vy), z(vz) {}
    explicit cVector3(double* v) : x(v[0]), y(v[1]), z(v[2]) {}

    void setZero() { x = y = z = 0.0; }
    double norm() const { return std::sqrt(x * x + y * y + z * z); }
    double norm2() const { return x * x + y * y + z * z; }
    void normalize() {
        const double n = norm();
        x /= n;
        y /= n;
        z /= n;
    }
    cVector3 normalizedVersion() const {
        const double n = norm();
        return cVector3(x / n, y / n, z / n);
    }
    void scale(cVector3 const& s) {
        x *= s.x;
        y *= s.y;
        z *= s.z;
    }
    // Floor of each component, through a 32-bit int as the grid index
    // arithmetic expects.
    void round() {
        x = static_cast<double>(static_cast<int>(std::floor(x)));
        y = static_cast<double>(static_cast<int>(std::floor(y)));
        z = static_cast<double>(static_cast<int>(std::floor(z)));
    }

    double operator|(cVector3 const& b) const { return x * b.x + y * b.y + z * b.z; }
    cVector3 operator^(cVector3 const& b) const {
        return cVector3(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x);
    }
    cVector3 operator+(cVector3 const& b) const { return cVector3(x + b.x, y + b.y, z + b.z); }
    cVector3 operator-(cVector3 const& b) const { return cVector3(x - b.x, y - b.y, z - b.z); }
    cVector3 operator-() const { return cVector3(-x, -y, -z); }
    cVector3& operator+=(cVector3 const& b) {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    cVector3& operator-=(cVector3 const& b) {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    cVector3 operator*(double s) const { return cVector3(x * s, y * s, z * s); }
    cVector3 operator*(cVector3 const& b) const { return cVector3(x * b.x, y * b.y, z * b.z); }
    cVector3 operator/(double s) const { return cVector3(x / s, y / s, z / s); }
    cVector3 operator/(cVector3 const& b) const { return cVector3(x / b.x, y / b.y, z / b.z); }
    cVector3& operator*=(double s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    cVector3& operator/=(double s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
    bool operator==(cVector3 const& b) const { return x == b.x && y == b.y && z == b.z; }
    bool operator!=(cVector3 const& b) const { return !(*this == b); }
    // Strictly smaller on every axis; not an ordering.
    bool operator<(cVector3 const& b) const { return x < b.x && y < b.y && z < b.z; }

    // Lowers min or raises max per component; a component that lowers min
    // is not compared with max.
    void updateMinMax(cVector3& min, cVector3& max) const {
        if (x < min.x) min.x = x; else if (x > max.x) max.x = x;
        if (y < min.y) min.y = y; else if (y > max.y) max.y = y;
        if (z < min.z) min.z = z; else if (z > max.z) max.z = z;
    }

    void print() const;
    void save(std::ofstream& out);
    void load(std::ifstream& in);
    void save(std::string path);
    void load(std::string path);
};

inline cVector3 operator*(double s, cVector3 const& v) { return v * s; }

std::ostream& operator<<(std::ostream& out, cVector3 const& v);

#endif
