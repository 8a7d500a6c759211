#ifndef VARNELO_APPLICATION_CONFORMATIONCLUSTER_H
#define VARNELO_APPLICATION_CONFORMATIONCLUSTER_H

#include <array>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "Application/RMSD.h"
#include "Math/GeometryHelpers.h"
#include "Math/cBBox.h"
#include "Math/cGrid.h"
#include "Math/cMatrix33.h"
#include "Math/cVector3.h"

// The best solutions of a search, thinned so that no two of them place the
// structure within the threshold (root-mean-square deviation of the atoms) of
// each other: of two such solutions only the one with the better rigid score
// stays, and at most nclusters stay.  Conformation is a placement record with
// the fields of FlexibleFitConformation and its ordering by rigid score.
template <class Conformation>
class ConformationCluster {
public:
    // Rotation row by row, then translation (x, y, z).
    using Placement = std::pair<std::array<double, 9>, std::array<double, 3>>;

    // correlationGrid: the grid on which the search correlated the map, with
    // the map's cell size; translations start from its first point, and a
    // wrapped-around translation is taken where the structure's centroid
    // lands within one period of it (cGrid::unwrapTranslation).  mapBox: the
    // box of the map's grid, about whose centre the structure turns.
    // threshold in angstroms; only its square is kept.
    ConformationCluster(const std::vector<std::array<double, 3>>& positions, const cGrid& correlationGrid,
                        const cBBox& mapBox, const cGrid& structureGrid, double threshold)
        : mRMSD(positions),
          mSquaredThreshold(threshold * threshold),
          mReference((mapBox.mMin + mapBox.mMax) * 0.5 - correlationGrid.mCellDim),
          mStructureOrigin(structureGrid.mBBox.mMin),
          mMapOrigin(correlationGrid.mBBox.mMin),
          mCentroid(getCenter(positions)) {}

    // The rotation of the record's angles and its translation in the map's
    // frame, before the wrap-around of the correlation is undone.  A record
    // without a grid throws std::logic_error.
    Placement getPlacement(const Conformation& conf) const {
        Placement placement;
        cMatrix33 R;
        R.rotationXYZ(conf.mAlpha, conf.mBeta, conf.mGamma);
        R.toArray(placement.first.data());
        const cVector3 tau = conf.getTau();  // (z, y, x)
        const cVector3 shift = mMapOrigin - mStructureOrigin;
        placement.second = {{tau.z + shift.x + conf.mDTau[0], tau.y + shift.y + conf.mDTau[1],
                             tau.x + shift.z + conf.mDTau[2]}};
        return placement;
    }

    // Whether the two placements (each with the grid of its translation)
    // deviate by less than the threshold.
    bool isInSameCluster(const Placement& a, const cGrid& gridA, const Placement& b, const cGrid& gridB) const {
        return areClose(a.first, unwrap(a, gridA), b.first, unwrap(b, gridB));
    }

    // Adds conf unless a better member lies in its cluster; members of its
    // cluster that are not better (equal scores included) leave, and so do
    // the worst members beyond nclusters.  Returns the number of members.
    unsigned long insertToMap(const Conformation& conf, unsigned long nclusters) {
        if (mCount >= nclusters && !mMembers.empty() && !(conf > std::prev(mMembers.end())->first)) return mCount;

        const Placement placement = getPlacement(conf);
        const std::array<double, 3> unwrapped = unwrap(placement, *conf.mGrid);
        const auto added = mMembers.emplace(conf, Member{placement, unwrapped});

        // A removal can change which member the new one meets first, so the
        // walk starts again from the best after each.
        auto it = mMembers.begin();
        while (it != mMembers.end()) {
            if (it != added && areClose(it->second.placement.first, it->second.unwrapped, placement.first, unwrapped)) {
                if (added->first < it->first) {
                    mMembers.erase(added);
                    break;
                }
                mMembers.erase(it);
                it = mMembers.begin();
                continue;
            }
            ++it;
        }
        while (mMembers.size() > nclusters) mMembers.erase(std::prev(mMembers.end()));
        mCount = mMembers.size();
        return mCount;
    }

    // The members, best rigid score first (equal scores in insertion order).
    std::vector<Conformation> getMembers() const {
        std::vector<Conformation> members;
        members.reserve(mMembers.size());
        for (const auto& m : mMembers) members.push_back(m.first);
        return members;
    }

private:
    // A member keeps its placement together with the translation that
    // isInSameCluster derives from it, so that comparing the members with a
    // new solution does not undo the wrap-around again for every member.
    struct Member {
        Placement placement;
        std::array<double, 3> unwrapped;
    };
    struct BetterFirst {
        bool operator()(const Conformation& a, const Conformation& b) const { return a > b; }
    };

    // R (tau - p) + p, tau the translation with its wrap-around undone and
    // p the reference point: the translation of the whole placement, which
    // turns the structure about p.
    std::array<double, 3> unwrap(const Placement& placement, const cGrid& grid) const {
        cMatrix33 R;
        R.fromArray(placement.first.data());
        const std::array<double, 3>& t = placement.second;
        const cVector3 tau = grid.unwrapTranslation(cVector3(t[0], t[1], t[2]), mCentroid, mMapOrigin);
        const cVector3 u = R * (tau - mReference) + mReference;
        return {{u.x, u.y, u.z}};
    }

    bool areClose(const std::array<double, 9>& Ra, const std::array<double, 3>& ua, const std::array<double, 9>& Rb,
                  const std::array<double, 3>& ub) const {
        return mRMSD.getMSDTwoTransforms(Ra.data(), Rb.data(), ua.data(), ub.data()) < mSquaredThreshold;
    }

    RMSD<std::array<double, 3>> mRMSD;
    double mSquaredThreshold;
    std::multimap<Conformation, Member, BetterFirst> mMembers;
    unsigned long mCount = 0;
    cVector3 mReference;
    cVector3 mStructureOrigin;
    cVector3 mMapOrigin;
    cVector3 mCentroid;
};

#endif
