// A handful of console_printf calls, built both for the emulated board and for
// the host, so that the two builds' console bytes can be compared.
#pragma once

// Ends in the format engine's fatal stop: on the board it spins for good, on
// the host the UART model throws console_spin_reached.
extern "C" void console_demo();
