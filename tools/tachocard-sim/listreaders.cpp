// pcsc-list-readers: one line per reader the PC/SC service knows, "name<TAB>status flags".
// The demo start-up uses it to tell a real reader from the virtual ones.

#include <pcsc-cpp/pcsc-cpp.h>

#include <iostream>

int main()
{
    try {
        for (const pcsc_cpp::Reader& reader : pcsc_cpp::listReaders())
            std::cout << reader.name << '\t' << reader.statusString() << '\n';
    } catch (const pcsc_cpp::ScardServiceNotRunningError&) {
        std::cerr << "pcsc-list-readers: the PC/SC service is not running\n";
        return 3;
    } catch (const std::exception& error) {
        std::cerr << "pcsc-list-readers: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
