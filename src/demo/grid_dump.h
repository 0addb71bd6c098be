// The grid dump in which every image is printed: per sample a cell of row, column and value.
#ifndef GRID_DUMP_H
#define GRID_DUMP_H

// One cell "row column value" and its tab; each row of cells ends with "\n".
void PrintCell(int nRow, int nColumn, unsigned char sample);

#endif
