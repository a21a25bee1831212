// The page and the shell's own files, as packed by cmake/PackResources.cmake.
        .section .rodata
        .global tavrin_resources
        .hidden tavrin_resources
        .balign 16
tavrin_resources:
        .incbin BUNDLE

        .section .note.GNU-stack, "", @progbits
