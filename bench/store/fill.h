#pragma once
// A store of many results for the store's benches: copies of one small result,
// each changed by the caller and given sealed lines of its own (the store keeps
// each sealed line once), saved in batches.

#include <string>
#include <vector>

#include "store/store.h"
#include "testing/compare/fixture.h"

namespace quintora::bench {

template <class Vary>
void fill(store::Store& s, int results, int batchSize, Vary vary) {
    const result::Document base =
        compare::fixture::documentOf("h", {100, 110, 105}, {200, 190, 210}, {{500, 900}});
    std::vector<result::Document> batch;
    for (int i = 0; i < results; ++i) {
        result::Document doc = base;
        vary(doc, i);
        for (result::Measurement& m : doc.measurements) {
            for (result::Run& r : m.runs) r.line.append("#").append(std::to_string(i));
        }
        batch.push_back(std::move(doc));
        if (static_cast<int>(batch.size()) == batchSize || i + 1 == results) {
            s.save(batch);
            batch.clear();
        }
    }
}

}  // namespace quintora::bench
