/*
 * Prints a cell to standard output, its sample as a number, not a character.
 */
#include "demo/grid_dump.h"

#include <cstdio>

void PrintCell(int nRow, int nColumn, unsigned char sample)
{
    printf("%d %d %2d\t", nRow, nColumn, sample);
}
