// One measurement run of the graphics module on pocl's processor device, with
// the launch the module would use there (512 groups per unit, 10 timed launches).
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "gpu/compute_meter.h"

// Only one device is measured: the first processor device of the first matching platform that has
// one. Finding no such device and catching an OpenCL error both fall through to exit status 1.
int main() {
    using namespace quintora::gpu;
    // Set before the first OpenCL call, so that it is in the environment when pocl starts up. The
    // overwrite argument 0 lets a value already set by the caller win.
    setenv("POCL_CACHE_DIR", QUINTORA_POCL_CACHE, 0);
    try {
        std::vector<cl::Platform> platforms;
        cl::Platform::get(&platforms);
        for (const cl::Platform& platform : platforms) {
            // Comparing with 0 makes this a prefix test, so text after the name does not matter.
            if (platform.getInfo<CL_PLATFORM_NAME>().find("Portable Computing Language") != 0) {
                continue;
            }
            std::vector<cl::Device> devices;
            platform.getDevices(CL_DEVICE_TYPE_CPU, &devices);
            if (devices.empty()) continue;
            cl::Device device = devices[0];
            cl::Context context(device);
            cl::Program program(context, cl::Program::Sources{std::string(
                                             computeSpSource, std::strlen(computeSpSource) + 1)});
            program.build(std::vector<cl::Device>{device}, kBuildOptions);
            // Without the profiling flag, events of this queue cannot be asked for their start and
            // end times.
            cl::CommandQueue queue(context, device, CL_QUEUE_PROFILING_ENABLE);
            device_info_t info = getDeviceInfo(device);
            double gflops = ComputeMeter().runComputeSP(queue, program, info);
            std::cout << device.getInfo<CL_DEVICE_NAME>() << ": " << info.computeUnitCount
                      << " units, " << globalSizeFor(info) << " work-items x " << info.timedLaunches
                      << " timed launches\n"
                      << gflops << " GFLOPS\n";
            return 0;
        }
        std::cout << "no pocl processor device (Debian package pocl-opencl-icd)\n";
    } catch (const cl::Error& e) {
        std::cout << e.what() << " (" << e.err() << ")\n";
    }
    return 1;
}
