/* An overlay library that speaks the runtime's library ABI. */
unsigned overlay_abi(void) { return 0x0002001Eu; }
