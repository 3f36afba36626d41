// Prints what the loader makes of every picture under a folder, as the table that
// tests/data/decoded-baseline.tsv holds:  quillet_decode_table tests/data > table.tsv
#include "DecodeTable.h"
#include "ImageLimits.h"

#include <cstdio>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: quillet_decode_table <folder>\n";
        return 2;
    }
    // The program's limits, Qt's readers' included.
    InitImageLimits();
    const std::filesystem::path folder = argv[1];
    std::cout << DecodedTableHeader() << '\n';
    for (const std::string& name : PictureFilesUnder(folder))
        std::cout << DescribeLoad(folder / name, name).line() << '\n';
    return 0;
}
