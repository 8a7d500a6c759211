#include "Application/SolutionFileWriter.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include "Application/BaseThread.h"
#include "Application/ParallelRunner.h"
#include "CrossCorrelation/fccf.h"
#include "IO/cResultFile.h"
#include "PDB/AtomLineFormat.h"

namespace {

// Atom lines formatted on the stack before they are appended together.
constexpr std::size_t kLinesPerChunk = 64;

// Appends one printf-formatted record.
template <typename... tValues>
void appendRecord(std::string& text, char const* format, tValues... values) {
    char line[128];
    const int length = std::snprintf(line, sizeof(line), format, values...);
    if (length < static_cast<int>(sizeof(line))) {
        text.append(line, static_cast<std::size_t>(std::max(length, 0)));
        return;
    }
    // A value far beyond any real score or translation needs more room.
    std::string longer(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(&longer[0], longer.size(), format, values...);
    text.append(longer, 0, static_cast<std::size_t>(length));
}

// A worker that runs one task.
class TaskThread : public BaseThread {
public:
    using BaseThread::BaseThread;
    void setTask(std::function<void()> task) { m_task = std::move(task); }

protected:
    void runInternal() override { m_task(); }

private:
    std::function<void()> m_task;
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
    // A model's text at most, with room for a few modes.
    const std::size_t modelBytes = 4096 + m_atoms.size() * ATOM_LINE_LENGTH;
    const std::size_t batch = std::max<std::size_t>(m_nThreads, m_batchBytes / modelBytes);
    const std::size_t nFormatters = std::min<std::size_t>(m_nThreads, std::max<std::size_t>(models.size(), 1));
    // Two sets of texts, one being formatted while the other is written;
    // kept from batch to batch, so that their memory is touched once.
    std::vector<std::string> texts[2] = {std::vector<std::string>(nFormatters),
                                         std::vector<std::string>(nFormatters)};
    std::vector<std::string> causes(nFormatters);

    cResultFile file(path);
    bool formattedBefore = false;
    for (std::size_t first = 0, b = 0; file.good(); first += batch, ++b) {
        // Thread w formats one contiguous block of this batch, in order, so
        // that the blocks written one after the other give the models in
        // order; one more thread writes the batch formatted before.
        std::vector<std::function<void()>> tasks;
        const std::size_t end = std::min(first + batch, models.size());
        const std::size_t block = (end - std::min(first, end) + nFormatters - 1) / nFormatters;
        for (std::size_t w = 0; w < nFormatters && first < end; ++w) {
            const std::size_t from = std::min(first + w * block, end), to = std::min(first + (w + 1) * block, end);
            std::string& text = texts[b % 2][w];
            std::string& cause = causes[w];
            tasks.push_back([this, &models, from, to, &text, &cause, modelBytes] {
                text.clear();
                text.reserve((to - from) * modelBytes);
                for (std::size_t k = from; k < to && cause.empty(); ++k) appendModel(k, models[k], text, cause);
            });
        }
        if (formattedBefore) {
            const std::vector<std::string>& previous = texts[(b + 1) % 2];
            tasks.push_back([&file, &previous] {
                for (const std::string& text : previous) file.write(text.data(), text.size());
            });
        }
        if (tasks.empty()) break;
        ParallelRunner<TaskThread> runner(tasks.size());
        for (std::size_t t = 0; t < tasks.size(); ++t) runner[t].setTask(std::move(tasks[t]));
        runner.run();
        for (const std::string& cause : causes)
            if (!cause.empty()) return cause;
        formattedBefore = first < end;
    }
    if (!models.empty()) file.write("END\n", 4);
    return file.commit() ? std::string() : file.error();
}

bool SolutionFileWriter::appendModel(std::size_t k, const SolutionModel& model, std::string& text,
                                     std::string& why) const {
    arma::Col<double> displacement;
    if (!model.eta.is_empty()) {
        if (m_modes == nullptr) throw std::logic_error("SolutionFileWriter: mode amplitudes without normal modes");
        displacement = (*m_modes) * model.eta;
    }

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

    char lines[kLinesPerChunk * ATOM_LINE_LENGTH];
    std::size_t inChunk = 0;
    const cVector3 translationIncrement(model.dTau[0], model.dTau[1], model.dTau[2]);
    for (std::size_t a = 0; a < m_atoms.size(); ++a) {
        const cVector3 x(m_positions[a][0], m_positions[a][1], m_positions[a][2]);
        cVector3 increment = translationIncrement + m_rotationDof[a] * model.dR;
        if (!displacement.is_empty())
            increment += cVector3(displacement(3 * a), displacement(3 * a + 1), displacement(3 * a + 2));
        const cVector3 moved = model.R * (x - m_p0 + model.tau) + model.R * increment + m_p0;
        if (!formatAtomLine(m_atoms[a], moved, lines + inChunk * ATOM_LINE_LENGTH)) {
            why = "model " + std::to_string(k + 1) + ", atom " + std::to_string(a + 1) + ": " +
                  atomLineOverflow(m_atoms[a], moved);
            return false;
        }
        if (++inChunk == kLinesPerChunk) {
            text.append(lines, inChunk * ATOM_LINE_LENGTH);
            inChunk = 0;
        }
    }
    text.append(lines, inChunk * ATOM_LINE_LENGTH);
    text += "ENDMDL\n";
    return true;
}
