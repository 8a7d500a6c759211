#include "Application/SolutionFileWriter.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "Application/BaseThread.h"
#include "Application/ParallelRunner.h"
#include "CrossCorrelation/fccf.h"
#include "IO/cResultFile.h"
#include "PDB/AtomLineFormat.h"

namespace {

// Appends one printf-formatted record.
template <typename... tValues>
void appendRecord(std::string& text, char const* format, tValues... values) {
    const std::size_t start = text.size();
    text.resize(start + 128);
    const int length = std::snprintf(&text[start], 128, format, values...);
    // A value far beyond any real score or translation needs more room.
    if (length >= 128) {
        text.resize(start + static_cast<std::size_t>(length) + 1);
        std::snprintf(&text[start], static_cast<std::size_t>(length) + 1, format, values...);
    }
    text.resize(start + static_cast<std::size_t>(std::max(length, 0)));
}

// Worker i formats the models first + i, first + i + n, ... of a batch.
class ModelFormatThread : public BaseThread {
public:
    using BaseThread::BaseThread;

    void setBatch(const SolutionFileWriter* writer, const std::vector<SolutionModel>* models, std::size_t first,
                  std::size_t end, std::size_t stride, std::vector<std::string>* texts,
                  std::vector<std::string>* causes) {
        m_writer = writer;
        m_models = models;
        m_first = first;
        m_end = end;
        m_stride = stride;
        m_texts = texts;
        m_causes = causes;
    }

protected:
    void runInternal() override {
        for (std::size_t k = m_first + getIndex(); k < m_end; k += m_stride) {
            const std::size_t slot = k - m_first;
            m_writer->formatModel(k, (*m_models)[k], (*m_texts)[slot], (*m_causes)[slot]);
        }
    }

private:
    const SolutionFileWriter* m_writer = nullptr;
    const std::vector<SolutionModel>* m_models = nullptr;
    std::size_t m_first = 0, m_end = 0, m_stride = 1;
    std::vector<std::string>* m_texts = nullptr;
    std::vector<std::string>* m_causes = nullptr;
};

}  // namespace

SolutionFileWriter::SolutionFileWriter(const std::vector<cPDBAtom>& atoms,
                                       const std::vector<std::array<double, 3>>& positions, const cVector3& p0,
                                       const arma::Mat<double>* modes, std::uint64_t nThreads, std::size_t batchBytes)
    : m_atoms(atoms),
      m_positions(positions),
      m_p0(p0),
      m_modes(modes),
      m_nThreads(std::max<std::uint64_t>(nThreads, 1)),
      m_batchBytes(batchBytes) {
    if (positions.size() != atoms.size())
        throw std::logic_error("SolutionFileWriter: " + std::to_string(positions.size()) + " positions for " +
                               std::to_string(atoms.size()) + " atoms");
    m_rotationDof.resize(atoms.size());
    for (std::size_t a = 0; a < atoms.size(); ++a) {
        const arma::Mat<double> B = fccf::getRotationDoffMatrix(positions[a], {{p0.x, p0.y, p0.z}});
        m_rotationDof[a] = cMatrix33(B(0, 0), B(0, 1), B(0, 2), B(1, 0), B(1, 1), B(1, 2), B(2, 0), B(2, 1), B(2, 2));
    }
}

std::string SolutionFileWriter::write(const std::string& path, const std::vector<SolutionModel>& models) const {
    if (models.size() > MAX_MODELS)
        return std::to_string(models.size()) + " models exceed the " + std::to_string(MAX_MODELS) +
               " that PDB model numbers can count";
    const std::size_t modelBytes = 1024 + m_atoms.size() * ATOM_LINE_LENGTH;
    const std::size_t batch = std::max<std::size_t>(m_nThreads, m_batchBytes / modelBytes);
    std::vector<std::string> texts(std::min(batch, models.size()));
    std::vector<std::string> causes(texts.size());

    cResultFile file(path);
    for (std::size_t first = 0; first < models.size() && file.good(); first += batch) {
        const std::size_t end = std::min(first + batch, models.size());
        const std::size_t nWorkers = std::min<std::size_t>(m_nThreads, end - first);
        ParallelRunner<ModelFormatThread> runner(nWorkers);
        for (std::size_t i = 0; i < nWorkers; ++i)
            runner[i].setBatch(this, &models, first, end, nWorkers, &texts, &causes);
        runner.run();
        for (std::size_t k = first; k < end; ++k) {
            if (!causes[k - first].empty()) return causes[k - first];
            file.write(texts[k - first].data(), texts[k - first].size());
        }
    }
    if (!models.empty()) file.write("END\n", 4);
    return file.commit() ? std::string() : file.error();
}

bool SolutionFileWriter::formatModel(std::size_t k, const SolutionModel& model, std::string& text,
                                     std::string& why) const {
    arma::Col<double> displacement;
    if (!model.eta.is_empty()) {
        if (m_modes == nullptr) throw std::logic_error("SolutionFileWriter: mode amplitudes without normal modes");
        displacement = (*m_modes) * model.eta;
    }

    text.clear();
    appendRecord(text, "MODEL     %4zu\n", k + 1);
    appendRecord(text, "REMARK   6 CCF score      : %f\n", model.score);
    appendRecord(text, "REMARK   7 CCF tau        : %f %f %f\n", model.tau.x, model.tau.y, model.tau.z);
    appendRecord(text, "REMARK   8 CCF R          : %f %f %f\n", model.angles[0], model.angles[1], model.angles[2]);
    appendRecord(text, "REMARK   9 CCF flex score : %f\n", model.flexScore);
    appendRecord(text, "REMARK  10 CCF dTau       : %f %f %f\n", model.dTau[0], model.dTau[1], model.dTau[2]);
    appendRecord(text, "REMARK  11 CCF dR         : %f %f %f\n", model.dR.x, model.dR.y, model.dR.z);
    text += "REMARK  12 CCF eta        : ";
    for (arma::uword m = 0; m < model.eta.n_elem; ++m) appendRecord(text, "%f ", model.eta(m));
    text += '\n';

    const std::size_t atomsStart = text.size();
    text.resize(atomsStart + m_atoms.size() * ATOM_LINE_LENGTH);
    char* line = &text[atomsStart];
    const cVector3 translationIncrement(model.dTau[0], model.dTau[1], model.dTau[2]);
    for (std::size_t a = 0; a < m_atoms.size(); ++a, line += ATOM_LINE_LENGTH) {
        const cVector3 x(m_positions[a][0], m_positions[a][1], m_positions[a][2]);
        cVector3 increment = translationIncrement + m_rotationDof[a] * model.dR;
        if (!displacement.is_empty())
            increment += cVector3(displacement(3 * a), displacement(3 * a + 1), displacement(3 * a + 2));
        const cVector3 moved = model.R * (x - m_p0 + model.tau) + model.R * increment + m_p0;
        if (!formatAtomLine(m_atoms[a], moved, line)) {
            why = "model " + std::to_string(k + 1) + ", atom " + std::to_string(a + 1) + ": " +
                  atomLineOverflow(m_atoms[a], moved);
            return false;
        }
    }
    text += "ENDMDL\n";
    return true;
}
