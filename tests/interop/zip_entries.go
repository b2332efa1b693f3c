// What Go's archive/zip gives back of an archive, as client_entries.py prints it:
//   go run zip_entries.go ARCHIVE
package main

import (
	"archive/zip"
	"crypto/sha256"
	"fmt"
	"io"
	"os"
	"sort"
	"strings"
)

func main() {
	archive, err := zip.OpenReader(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	defer archive.Close()
	var lines []string
	for _, entry := range archive.File {
		if strings.HasSuffix(entry.Name, "/") {
			lines = append(lines, entry.Name)
			continue
		}
		data, err := entry.Open()
		if err != nil {
			fmt.Fprintln(os.Stderr, entry.Name+":", err)
			os.Exit(1)
		}
		digest := sha256.New()
		if _, err := io.Copy(digest, data); err != nil {
			fmt.Fprintln(os.Stderr, entry.Name+":", err)
			os.Exit(1)
		}
		lines = append(lines, fmt.Sprintf("%s\t%x", entry.Name, digest.Sum(nil)))
	}
	sort.Strings(lines)
	for _, line := range lines {
		fmt.Println(line)
	}
}
