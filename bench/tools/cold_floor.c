/* The floor of a cold start: a small C program that reads a few sysfs attributes (the CPUs'
   and each network interface's) and prints them as JSON, as a hardware-health tool reads its
   sensors' files. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static int read_attribute(const char *path, char *buf, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, buf, size - 1);
    close(fd);
    if (n < 0)
        return -1;
    while (n > 0 && buf[n - 1] == '\n')
        n--;
    buf[n] = 0;
    return 0;
}

static void print_attribute(const char *path, int *first)
{
    char value[256];
    if (read_attribute(path, value, sizeof value) == 0) {
        printf("%s  \"%s\": \"%s\"", *first ? "" : ",\n", path, value);
        *first = 0;
    }
}

int main(void)
{
    static const char *const cpu[] = {"/sys/devices/system/cpu/online", "/sys/devices/system/cpu/possible",
                                      "/sys/devices/system/cpu/present", "/sys/devices/system/cpu/kernel_max"};
    static const char *const attributes[] = {"mtu", "operstate", "address", "carrier"};
    int first = 1;
    printf("{\n");
    for (size_t i = 0; i < sizeof cpu / sizeof *cpu; ++i)
        print_attribute(cpu[i], &first);
    DIR *net = opendir("/sys/class/net");
    for (struct dirent *e; net && (e = readdir(net));) {
        if (e->d_name[0] == '.')
            continue;
        for (size_t a = 0; a < sizeof attributes / sizeof *attributes; ++a) {
            char path[512];
            snprintf(path, sizeof path, "/sys/class/net/%s/%s", e->d_name, attributes[a]);
            print_attribute(path, &first);
        }
    }
    if (net)
        closedir(net);
    printf("\n}\n");
    return 0;
}
