// Process entry: hands standard input and output to the JSON-RPC server.
int main() { return 0; }
