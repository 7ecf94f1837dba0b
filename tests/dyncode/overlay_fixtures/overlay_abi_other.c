/* An overlay library built for another library ABI. */
unsigned overlay_abi(void) { return 0x00020010u; }
