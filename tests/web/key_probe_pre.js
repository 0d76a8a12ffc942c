// The key probe's page: each line the probe writes to standard output is kept in
// Module.probeLines for the test driver to take, and still goes to the console.
Module['probeLines'] = [];
Module['print'] = (line) => {
  Module['probeLines'].push(line);
  console.log(line);
};
