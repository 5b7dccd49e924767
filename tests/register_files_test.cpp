#include "fixture.hpp"
using namespace test;
TEST_F(Driver, Smoke)
{
	mcu_emu_set_reg(0, 7, 300);
	auto io = hk::cat(file("temp_ir"));
	EXPECT_EQ(io.data, "300");
	EXPECT_EQ(hk::echo(file("led0"), "5\n").ret, 2);
	for (auto &x : bus_log()) std::cout << x;
}
