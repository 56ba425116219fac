// The web module's bytes inside the executable, in a read-only section of their own: its pages are
// read only when the first window opens. DICTORA_WEB_MODULE names the built module.
__asm__(
    ".section .rodata.dictora_web,\"a\",@progbits\n"
    ".balign 4096\n"
    ".globl dictora_web_module_start\n"
    ".type dictora_web_module_start, @object\n"
    "dictora_web_module_start:\n"
    ".incbin \"" DICTORA_WEB_MODULE
    "\"\n"
    ".globl dictora_web_module_end\n"
    ".type dictora_web_module_end, @object\n"
    "dictora_web_module_end:\n"
    ".previous\n");
