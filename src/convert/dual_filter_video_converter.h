#pragma once

namespace Decoder {

// Two outputs of different sizes and formats from one CUDA frame, through
// one filter graph with a split.
class DualFilterVideoConverter {
public:
    DualFilterVideoConverter() = default;
    ~DualFilterVideoConverter() = default;
    DualFilterVideoConverter(const DualFilterVideoConverter&) = delete;
    DualFilterVideoConverter& operator=(const DualFilterVideoConverter&) = delete;
};

}  // namespace Decoder
