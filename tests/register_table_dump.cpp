// The register table as the compiler reads it, one "file register mode"
// line per entry, for register_table_sed.sh to hold the shell's reading
// against.
#include <cstdio>

int main()
{
#define MCU_REG(file, number, mode) std::printf("%s %d %04o\n", #file, number, mode);
#define MCU_BIN_REG(file, number, mode) MCU_REG(file, number, mode)
#include "mcu_registers.h"
#undef MCU_BIN_REG
#undef MCU_REG
	return 0;
}
