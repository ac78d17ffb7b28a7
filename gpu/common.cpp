#include "gpu/common.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace quintora::gpu {
namespace {

// The probe ignores the status of its queries, so it talks to the C API: the
// bindings would throw.
template <typename T>
T numericInfo(const cl::Device& device, cl_device_info what) {
    T value{};
    if (clGetDeviceInfo(device(), what, sizeof(value), &value, nullptr) != CL_SUCCESS) return T{};
    return value;
}

}  // namespace

std::string vendorOf(const cl::Device& device) {
    std::size_t size = 0;
    if (clGetDeviceInfo(device(), CL_DEVICE_VENDOR, 0, nullptr, &size) != CL_SUCCESS || size == 0) {
        return "";
    }
    std::vector<char> text(size);
    if (clGetDeviceInfo(device(), CL_DEVICE_VENDOR, size, text.data(), nullptr) != CL_SUCCESS) {
        return "";
    }
    // Up to the terminating zero, wherever the platform put it.
    return std::string(text.data(), std::find(text.begin(), text.end(), '\0') - text.begin());
}

device_info_t getDeviceInfo(cl::Device& device) {
    device_info_t info;
    info.computeUnitCount = numericInfo<cl_uint>(device, CL_DEVICE_MAX_COMPUTE_UNITS);

    std::size_t size = 0;
    std::vector<std::size_t> itemSizes;
    if (clGetDeviceInfo(device(), CL_DEVICE_MAX_WORK_ITEM_SIZES, 0, nullptr, &size) == CL_SUCCESS &&
        size >= sizeof(std::size_t)) {
        itemSizes.resize(size / sizeof(std::size_t));
        if (clGetDeviceInfo(device(), CL_DEVICE_MAX_WORK_ITEM_SIZES, size, itemSizes.data(),
                            nullptr) != CL_SUCCESS) {
            itemSizes.clear();
        }
    }
    if (!itemSizes.empty()) {
        info.workGroupSize = static_cast<std::uint32_t>(std::min<std::size_t>(itemSizes[0], 256));
    }

    // Qualcomm devices get at most 128 work-items per group, whatever they report.
    std::string vendor = vendorOf(device);
    if (vendor.find("QUALCOMM") != std::string::npos ||
        vendor.find("qualcomm") != std::string::npos) {
        info.workGroupSize = std::min<std::uint32_t>(info.workGroupSize, 128);
    }

    info.maxAllocBytes = numericInfo<cl_ulong>(device, CL_DEVICE_MAX_MEM_ALLOC_SIZE);
    info.deviceTypeBits = numericInfo<cl_device_type>(device, CL_DEVICE_TYPE);

    // A processor device gets a smaller launch and fewer timed launches so that
    // a run stays short there too.
    if (info.deviceTypeBits & CL_DEVICE_TYPE_CPU) {
        info.groupsPerComputeUnit = 512;
        info.timedLaunches = 10;
    } else {
        info.groupsPerComputeUnit = 2048;
        info.timedLaunches = 30;
    }
    return info;
}

unsigned int roundToPowOf2(unsigned int number, int maxPower) {
    if (maxPower > 0 && maxPower < 32 && (1u << maxPower) < number) return 1u << maxPower;
    unsigned int power = 1;
    while (power <= number / 2) power *= 2;
    return power;
}

std::int64_t Timer::steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Timer::start() {
    startTick = clock();
}

float Timer::stopAndTime() {
    stopTick = clock();
    // Integer division first: the measurement keeps whole microseconds.
    return static_cast<float>((stopTick - startTick) / 1000);
}

}  // namespace quintora::gpu
