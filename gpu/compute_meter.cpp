#include "gpu/compute_meter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace quintora::gpu {

const char* const computeSpSource = R"CLC(
#undef MAD_4
#undef MAD_16
#undef MAD_64

#define MAD_4(x, y)     x = mad(y, x, y);   y = mad(x, y, x);   x = mad(y, x, y);   y = mad(x, y, x);
#define MAD_16(x, y)    MAD_4(x, y);        MAD_4(x, y);        MAD_4(x, y);        MAD_4(x, y);
#define MAD_64(x, y)    MAD_16(x, y);       MAD_16(x, y);       MAD_16(x, y);       MAD_16(x, y);

__kernel void compute_sp_v1(__global float *ptr, float _A)
{
    float x = _A;
    float y = (float)get_local_id(0);

    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);
    MAD_64(x, y);

    ptr[get_global_id(0)] = y;
}
)CLC";

namespace {

constexpr int kRuns = 4;

// The loader enumerates platforms in an order of its own; the first one that
// offers a GPU device supplies the context. Without any, the platform layer's
// own answer for a missing device type is what we report.
cl_platform_id firstPlatformWithGpu() {
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return nullptr;
    std::vector<cl_platform_id> platforms(count);
    if (clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) return nullptr;
    for (cl_platform_id platform : platforms) {
        cl_uint devices = 0;
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 0, nullptr, &devices) == CL_SUCCESS &&
            devices > 0) {
            return platform;
        }
    }
    return nullptr;
}

// The bindings check the returned code, not just the handle, and release a
// context that came back together with an error.
cl::Context gpuContext() {
    cl_platform_id platform = firstPlatformWithGpu();
    if (platform == nullptr) throw cl::Error(CL_DEVICE_NOT_FOUND, "clCreateContextFromType");
    cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                          reinterpret_cast<cl_context_properties>(platform), 0};
    return cl::Context(CL_DEVICE_TYPE_GPU, properties);
}

bool isPreferredVendor(const std::string& vendor) {
    return vendor.find("NVIDIA") != std::string::npos || vendor.find("AMD") != std::string::npos;
}

// cl::Program::build would also fetch every device's build log, even after a
// successful build; the log is read only when the build fails.
void build(cl::Program& program, const std::vector<cl::Device>& devices) {
    std::vector<cl_device_id> ids;
    for (const cl::Device& device : devices) ids.push_back(device());
    cl_int status = clBuildProgram(program(), static_cast<cl_uint>(ids.size()), ids.data(),
                                   kBuildOptions, nullptr, nullptr);
    if (status != CL_SUCCESS) throw cl::Error(status, "clBuildProgram");
}

}  // namespace

double ComputeMeter::runAll() {
    double best = 0;
    try {
        cl::Context context = gpuContext();
        std::vector<cl::Device> devices = context.getInfo<CL_CONTEXT_DEVICES>();
        if (devices.empty()) throw cl::Error(CL_DEVICE_NOT_FOUND, "clGetContextInfo");
        cl::Device device = devices.front();
        for (const cl::Device& candidate : devices) {
            if (isPreferredVendor(vendorOf(candidate))) {
                device = candidate;
                break;
            }
        }
        device_info_t info = getDeviceInfo(device);

        // The length passed includes the terminating zero byte.
        cl::Program program(context, cl::Program::Sources{std::string(
                                         computeSpSource, std::strlen(computeSpSource) + 1)});
        bool built = true;
        try {
            std::vector<cl::Device> buildDevices{device};
            build(program, buildDevices);
        } catch (const cl::Error&) {
            std::cout << program.getBuildInfo<CL_PROGRAM_BUILD_LOG>(device);
            built = false;
        }
        if (built) {
            cl::CommandQueue queue(context, device, CL_QUEUE_PROFILING_ENABLE);
            for (int run = 0; run < kRuns; ++run) {
                best = std::max(best, runComputeSP(queue, program, info));
            }
        }
    } catch (const cl::Error& e) {
        std::cout << e.what() << " (" << e.err() << ")\n";
        best = 0;
    }
    return best;
}

float ComputeMeter::run_kernel(cl::CommandQueue& queue, cl::Kernel& kernel, cl::NDRange& globalSize,
                               cl::NDRange& localSize, int iterations) {
    // The first launches pay for lazy compilation and allocation; they stay untimed.
    queue.enqueueNDRangeKernel(kernel, cl::NullRange, globalSize, localSize);
    queue.enqueueNDRangeKernel(kernel, cl::NullRange, globalSize, localSize);
    queue.finish();

    Timer timer(clock_);
    timer.start();
    for (int i = 0; i < iterations; ++i) {
        queue.enqueueNDRangeKernel(kernel, cl::NullRange, globalSize, localSize);
    }
    queue.finish();
    float total = timer.stopAndTime();
    return total / static_cast<float>(iterations);
}

std::uint64_t scoreOf(double gflops) {
    // Beyond a finite non-negative value the conversion would be undefined; a
    // zero-time run (not expected) must not seal a made-up huge score.
    if (!(gflops >= 0) || !std::isfinite(gflops)) return 0;
    double rounded = std::round(gflops);
    if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

}  // namespace quintora::gpu
