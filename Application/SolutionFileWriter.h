#ifndef VARNELO_APPLICATION_SOLUTIONFILEWRITER_H
#define VARNELO_APPLICATION_SOLUTIONFILEWRITER_H

#include <armadillo>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "IO/cResultFile.h"
#include "Math/cMatrix33.h"
#include "Math/cVector3.h"
#include "PDB/cPDBAtom.h"

// What one model of a solution file shows: the values of its REMARK records
// and the placement that moves the atoms.
struct SolutionModel {
    double score = 0.0;              // REMARK 6, the rigid score
    cVector3 tau;                    // REMARK 7, the corrected translation
    std::array<double, 3> angles{};  // REMARK 8, gamma, beta, alpha
    double flexScore = 0.0;          // REMARK 9
    std::array<double, 3> dTau{};    // REMARK 10, the off-grid translation
    cVector3 dR;                     // REMARK 11, the rotation increments
    arma::Col<double> eta;           // REMARK 12, one amplitude per mode
    cMatrix33 R;                     // the rotation
};

// Writes multi-model solution files.  Model k (counted from 0) is
//     "MODEL     " and k + 1 in columns 11-14, right-justified,
//     REMARK 6 to 12 ("%f" values; the scores of REMARK 6 and 9 with more
//     decimals where six show fewer than six significant digits), the
//     atoms in their order as ATOM lines (PDB/AtomLineFormat.h) at their
//     moved positions, "ENDMDL";
// "END" follows the last model, and a file without models is empty.  Atom
// a at x_a moves to R (x_a - p0 + tau) + R (dTau + M_a dR + m_a) + p0, M_a
// turning rotation increments about the centre that the density model turned
// the structure about when they were found into its displacement, and m_a
// being its three rows of modes * eta.
//
// The threads format chunks of consecutive models in turn while the calling
// thread writes the chunks in order, one call each, into a result file
// (IO/cResultFile): memory stays bounded (two batches of text), the calls
// few, and a failed write leaves an older file untouched.
class SolutionFileWriter {
public:
    // PDB model numbers have four columns.
    static constexpr std::size_t MAX_MODELS = 9999;
    // The text of the chunks that the threads format at one time, unless
    // one model per thread needs more; as much again waits to be written.
    static constexpr std::size_t BATCH_BYTES = std::size_t{16} << 20;

    // The writer keeps references to atoms, positions and modes (3N rows,
    // one column per mode; null without modes), which must outlive it.
    SolutionFileWriter(const std::vector<cPDBAtom>& atoms, const std::vector<std::array<double, 3>>& positions,
                       const cVector3& p0, const cVector3& incrementCentre, const arma::Mat<double>* modes,
                       std::uint64_t nThreads,
                       std::size_t batchBytes = BATCH_BYTES);

    // Makes the models the whole of file and finishes it, leaving its
    // commit to the caller.  Returns the empty text on success, else the
    // cause: the system's words for a failed write, the model, atom and
    // field of a number that does not fit its columns, or a count of models
    // beyond MAX_MODELS (nothing is written then).  Errors of the linear
    // algebra (mode amplitudes that do not match the modes) are thrown.
    std::string write(cResultFile& file, const std::vector<SolutionModel>& models) const;

    // The most memory that writing that many models of that many atoms on
    // that many threads holds: the atoms' lines and turning matrices, and
    // the formatted text.
    static double peakBytes(std::size_t atoms, std::size_t models, std::uint64_t nThreads,
                            std::size_t batchBytes = BATCH_BYTES);

    // Appends model k's records and atoms to text; false, with the cause in
    // why, when a number does not fit its columns.
    bool appendModel(std::size_t k, const SolutionModel& model, std::string& text, std::string& why) const;

private:
    // How write cuts the models into chunks: the room of one model, the
    // formatting threads, the models per chunk and the chunks.
    struct Chunks {
        std::size_t modelBytes, threads, models, count;
    };
    static Chunks cutIntoChunks(std::size_t atoms, std::size_t models, std::uint64_t nThreads,
                                std::size_t batchBytes);

    const std::vector<cPDBAtom>& m_atoms;
    const std::vector<std::array<double, 3>>& m_positions;
    const cVector3 m_p0;
    const arma::Mat<double>* m_modes;
    const std::uint64_t m_nThreads;
    const std::size_t m_batchBytes;
    // Per atom, the matrix that turns rotation increments into its
    // displacement; the same for every model.
    std::vector<cMatrix33> m_rotationDof;
    // The atoms' lines, whose columns other than the coordinates are the
    // same in every model, and why they cannot be written (empty when they
    // can).
    std::string m_lines;
    std::string m_linesError;
};

#endif
